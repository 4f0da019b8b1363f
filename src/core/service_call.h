#pragma once

#include "core/cloud_reply.h"
#include "core/http_client.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QRunnable>
#include <QString>

#include <optional>

namespace vexmira {

// One JSON call to the web service, described in full by its caller: the address, the user agent, the
// bearer token (none when empty), the body (no body at all when absent) and the time-outs.
struct ServiceCall {
    QByteArray method = "GET";
    QString url;
    QString user_agent;
    QString token;
    std::optional<Json> body;
    int connect_timeout_s = 10;
    int read_timeout_s = 30;
    qint64 max_body_bytes = REPLY_MAX_BYTES; // a longer reply is cut off and counts as no reply
};

// Makes the call synchronously and reads the reply as the service's envelope.
ServiceReply call_service(const ServiceCall &call);

// The path of a cloud screenshot's share links (POST makes or returns one, DELETE revokes them all),
// with the id as one percent-encoded path segment; empty for an id that cannot be one.
QString share_link_path(const QString &object_id);

// The object record of a private cloud screenshot, the first step of the private fetch: a GET of the
// object URL with the bearer header, without following redirects (the header stays with the service).
ServiceReply fetch_object_record(const QString &object_url, const QString &user_agent, const QString &token);

// The signal carrier of one pooled call: created on the GUI thread, it hands the reply over there.
class RequestCarrier : public QObject {
    Q_OBJECT
signals:
    void done(const vexmira::ServiceReply &reply);
};

// A call run on a thread pool; it reads only what it was given.
class RequestJob : public QRunnable {
public:
    RequestJob(ServiceCall call, RequestCarrier *carrier);
    void run() override;

private:
    const ServiceCall call;
    RequestCarrier *const carrier;
};

} // namespace vexmira

Q_DECLARE_METATYPE(vexmira::ServiceReply)
