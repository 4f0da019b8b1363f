#pragma once

#include <QString>
#include <QVariantMap>

namespace vexmira {

class PortalRequest;

// The picture files the desktop portal writes for this program's screenshot requests. Some back-ends
// write them where every local user can read them, so none may stay behind: not when the program
// gave up waiting, not when it quit while the portal still worked, not when it ended without a word.
//
// A small private record (a file in a folder of this user alone) says where the portal wrote its
// pictures before and since when a request has been outstanding. A request the program no longer
// waits for is still listened to, and the picture its late answer names is removed; one that is
// still unanswered when the program ends leaves the record, and the next start removes the picture
// the portal wrote meanwhile at a place it used before.
namespace portal_pictures {

// The record of this user's program, in a private folder of its cache ("" when that cannot be made).
QString default_record();

// At start: removes the pictures a request the last run left outstanding may have left (files of
// this user at the places the record names, written since that request went out), then clears the
// mark. Returns the files removed.
QStringList remove_leftovers(const QString &record);

// A request went out / ended. `picture` is the file its answer named (empty without an answer or
// without a file); a request that ended unanswered leaves the mark for the next start.
void request_started(const QString &record);
void request_ended(const QString &record, const QString &picture, bool answered);

// The local picture file a screenshot request's answer names ("" for a refusal or another kind of
// address).
QString answered_picture(uint response, const QVariantMap &results);

// The answer of a request nobody waits for any more: its picture is removed and the request ended.
void drop_answer(const QString &record, uint response, const QVariantMap &results);

// Keeps listening to `request`, whose asker is gone, and removes the picture of its late answer;
// the request deletes itself once answered or given up.
void adopt(PortalRequest *request, const QString &record);

// Waits, running the event loop, until every adopted request has ended or `max_ms` have passed.
// Returns true when none is left.
bool settle(int max_ms);

} // namespace portal_pictures

} // namespace vexmira
