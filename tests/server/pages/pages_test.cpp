// The server's HTML pages: what they show, what they tell link previews, that nothing from outside
// reaches them unescaped, and that the policy sent with them allows exactly their style sheet.

#include "pages/pages.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QString>
#include <QTest>

using namespace vexmira::cloud::pages;

namespace {

// Opens by closing a double-quoted attribute and its tag, so it can break out of an attribute
// value as well as out of element text. It holds the five characters html_escape has to replace:
// double quote, single quote, both angle brackets and the ampersand.
const std::string HOSTILE = "\"><script>alert(1)</script><img src=x onerror='alert(2)'>&";

// The page functions work in std::string while QCOMPARE and the test columns use QString; the
// bytes are read as UTF-8 on the way.
QString q(const std::string &s) {
    return QString::fromStdString(s);
}

// The sample that the page tests start from; a test changes fields on its own copy. Several
// expectations follow from these values: 307200 bytes is 300 × 1024 and must show as "300.0 KB",
// and created_at must show as "2026-12-18 10:20 UTC".
FileView picture(const std::string &name = "shot.png") {
    FileView f;
    f.name = name;
    f.size = 307200;
    f.created_at = "2026-12-18T10:20:30Z";
    f.content_type = "image/png";
    f.media_url = "https://cloud.example.org/s/abc?raw=1";
    f.download_url = "https://cloud.example.org/s/abc?download=1";
    f.width = 640;
    f.height = 480;
    return f;
}

// The content of every <meta property|name="key" content="…"> of a page, by key.
QString meta(const std::string &page, const QString &key) {
    // Matches one exact spelling of the tag, with the key before the content and both in double
    // quotes, so a change in how the pages write their meta tags makes every lookup fail. The
    // content is returned as it stands in the page, with its entities still escaped, and the first
    // match wins.
    const QRegularExpression re(QStringLiteral("<meta (?:property|name)=\"%1\" content=\"([^\"]*)\">")
                                    .arg(QRegularExpression::escape(key)));
    const auto m = re.match(q(page));
    // A tag with empty content gives an empty string, so a missing tag needs an answer of its own.
    // Escaped content cannot hold a bare angle bracket and so cannot be mistaken for it.
    return m.hasMatch() ? m.captured(1) : QStringLiteral("<absent>");
}

} // namespace

// Qt Test runs the private slots in order and feeds each slot the rows of the slot with the same
// name plus "_data". The page functions are called directly, with no server, and the class keeps
// no state between tests.
class PagesTest : public QObject {
    Q_OBJECT

private slots:
    void escape_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("plain") << "shot 1.png" << "shot 1.png";
        QTest::newRow("markup") << "<b>&</b>" << "&lt;b&gt;&amp;&lt;/b&gt;";
        QTest::newRow("quotes") << "a\"b'c" << "a&quot;b&#39;c";
        // The escaper must not try to recognise entities. A file really named "&amp;" becomes
        // "&amp;amp;" in the page, which a browser shows as "&amp;" again, the true name.
        QTest::newRow("already escaped stays visible") << "&amp;" << "&amp;amp;";
        QTest::newRow("utf-8 passes") << "Bild äöü 😀.png" << "Bild äöü 😀.png";
    }
    void escape() {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        QCOMPARE(q(html_escape(text.toStdString())), escaped);
    }

    // Units step at powers of 1024, and from KB upwards there is one decimal: 1572864 / 1048576
    // gives "1.5 MB" and 3221225472 / 1073741824 gives "3.0 GB". Below 1024 the exact count is
    // shown, with a singular for one byte.
    void sizes_data() {
        QTest::addColumn<qulonglong>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0ull << "0 bytes";
        QTest::newRow("one") << 1ull << "1 byte";
        QTest::newRow("under a KB") << 1023ull << "1023 bytes";
        QTest::newRow("one KB") << 1024ull << "1.0 KB";
        QTest::newRow("300 KB") << 307200ull << "300.0 KB";
        QTest::newRow("1.5 MB") << 1572864ull << "1.5 MB";
        // The unit is chosen from the byte count before rounding. 1048575 is below 1048576 and
        // stays in KB, and 1048575 / 1024 = 1023.999 then rounds to 1024.0.
        QTest::newRow("just under a MB rounds up") << 1048575ull << "1024.0 KB";
        QTest::newRow("GB") << 3221225472ull << "3.0 GB";
    }
    void sizes() {
        QFETCH(qulonglong, bytes);
        QFETCH(QString, text);
        QCOMPARE(q(human_size(bytes)), text);
    }

    // The time is cut down to minutes by rearranging the text; whatever lacks a date and a clock
    // time comes back unchanged, so an odd stamp is still shown.
    void times_data() {
        QTest::addColumn<QString>("iso");
        QTest::addColumn<QString>("text");
        QTest::newRow("Z") << "2026-12-18T10:20:30Z" << "2026-12-18 10:20 UTC";
        QTest::newRow("fraction") << "2026-12-18T10:20:30.123456Z" << "2026-12-18 10:20 UTC";
        // A stamp without any zone is labelled UTC like one that ends in Z.
        QTest::newRow("no seconds") << "2026-12-18 10:20" << "2026-12-18 10:20 UTC";
        // The clock time is not converted: 10:20 stays 10:20 and the offset is appended to "UTC",
        // which still names the right moment.
        QTest::newRow("offset") << "2026-12-18T10:20:30+02:00" << "2026-12-18 10:20 UTC+02:00";
        QTest::newRow("date only stays") << "2026-12-18" << "2026-12-18";
        QTest::newRow("garbage stays") << "yesterday" << "yesterday";
        QTest::newRow("empty") << "" << "";
    }
    void times() {
        QFETCH(QString, iso);
        QFETCH(QString, text);
        QCOMPARE(q(human_time(iso.toStdString())), text);
    }

    // A share page of a picture: the picture at its address, the facts, a download button and the tags
    // that chat programs read.
    void share_page_of_a_picture() {
        const std::string page = share_page(picture(), "https://cloud.example.org/s/abc");
        QVERIFY(page.starts_with("<!DOCTYPE html>"));
        // The whole tag is compared as text, so attribute order and quoting count. The width and
        // height come from the view and let a browser reserve the space before the picture has
        // loaded.
        QVERIFY(page.find("<img src=\"https://cloud.example.org/s/abc?raw=1\" alt=\"shot.png\" width=\"640\" "
                          "height=\"480\">") != std::string::npos);
        QVERIFY(page.find("<video") == std::string::npos);
        QVERIFY(page.find("<h1>shot.png</h1>") != std::string::npos);
        QVERIFY(page.find("300.0 KB") != std::string::npos);
        // The datetime attribute keeps the stamp as stored for programs, while the visible text is
        // what human_time makes of it.
        QVERIFY(page.find("<time datetime=\"2026-12-18T10:20:30Z\">2026-12-18 10:20 UTC</time>") != std::string::npos);
        QVERIFY(page.find("href=\"https://cloud.example.org/s/abc?download=1\" download=\"shot.png\">Download</a>") !=
                std::string::npos);
        QCOMPARE(meta(page, "og:title"), "shot.png");
        QCOMPARE(meta(page, "og:image"), "https://cloud.example.org/s/abc?raw=1");
        QCOMPARE(meta(page, "og:image:type"), "image/png");
        QCOMPARE(meta(page, "og:image:width"), "640");
        QCOMPARE(meta(page, "og:url"), "https://cloud.example.org/s/abc");
        QCOMPARE(meta(page, "twitter:card"), "summary_large_image");
        QCOMPARE(meta(page, "twitter:image"), "https://cloud.example.org/s/abc?raw=1");
    }

    // A recording plays in a <video>; its tags name a video, not a picture.
    void share_page_of_a_recording() {
        FileView f = picture("clip.mp4");
        f.content_type = "video/mp4";
        // Zero stands for unknown dimensions here. The media address is still the one picture()
        // filled in, which is why the expectations below name /s/abc although the page itself is
        // /s/v.
        f.width = f.height = 0;
        const std::string page = share_page(f, "https://cloud.example.org/s/v");
        QVERIFY(page.find("<video src=\"https://cloud.example.org/s/abc?raw=1\" controls") != std::string::npos);
        QVERIFY(page.find("<img") == std::string::npos);
        QCOMPARE(meta(page, "og:video"), "https://cloud.example.org/s/abc?raw=1");
        QCOMPARE(meta(page, "og:video:type"), "video/mp4");
        QCOMPARE(meta(page, "og:image"), "<absent>");
        QCOMPARE(meta(page, "twitter:card"), "summary_large_image");
    }

    // Whatever the name, addresses and messages hold, no page grows an element or an attribute from them.
    void outside_text_is_escaped_everywhere_data() {
        // Each row carries a finished page, so one set of checks in the test slot covers three
        // page functions that take different arguments.
        QTest::addColumn<QString>("page");
        FileView f = picture(HOSTILE);
        f.media_url = "https://x/" + HOSTILE;
        f.download_url = "https://x/" + HOSTILE;
        f.created_at = HOSTILE;
        QTest::newRow("share") << q(share_page(f, "https://x/s/" + HOSTILE));
        // The values are, in order, the form's address, the place to return to, the user name and
        // the message; each one carries the hostile text, so a single unescaped field fails the
        // row.
        QTest::newRow("sign-in") << q(sign_in_page({"/signin" + HOSTILE, HOSTILE, HOSTILE, HOSTILE}));
        QTest::newRow("object") << q(object_page({f, "/share" + HOSTILE, "https://x/s/" + HOSTILE, HOSTILE}));
    }
    void outside_text_is_escaped_everywhere() {
        QFETCH(QString, page);
        QVERIFY(!page.contains(QStringLiteral("<script")));
        // The pages write src with a double quote after it, so the unquoted "src=x" can come from
        // the hostile text alone and a genuine picture tag does not trip the check.
        QVERIFY(!page.contains(QStringLiteral("<img src=x")));
        // The word onerror may well appear as visible text. What must not appear is the raw quote
        // behind it, which would start an attribute value.
        QVERIFY(!page.contains(QStringLiteral("onerror='")));
        // Guards against passing by omission: the text has to be present in its escaped form, not
        // dropped.
        QVERIFY(page.contains(QStringLiteral("&lt;script&gt;alert(1)&lt;/script&gt;")));
    }

    // Each page carries no script and no style attribute, and its one style sheet is the one whose
    // digest the policy names, so a browser that enforces the policy still styles the page.
    void policy_allows_exactly_the_style_sheet_data() {
        QTest::addColumn<QString>("page");
        QTest::newRow("share") << q(share_page(picture(), "https://x/s/a"));
        QTest::newRow("404") << q(not_found_page());
        QTest::newRow("sign-in") << q(sign_in_page({"/web/sign-in", "/v1/cloud/screenshots/1", "", ""}));
        QTest::newRow("object") << q(object_page({picture(), "/share", "", ""}));
    }
    void policy_allows_exactly_the_style_sheet() {
        QFETCH(QString, page);
        QVERIFY(!page.contains(QStringLiteral("<script")));
        QVERIFY(!page.contains(QStringLiteral(" style=")));
        QCOMPARE(page.count(QStringLiteral("<style>")), 1);
        // Seven is the length of the opening tag, so the sheet starts right after it. Nothing is
        // trimmed, because a browser hashes the exact text between the tags and a single differing
        // space or line break would change the digest.
        const qsizetype from = page.indexOf(QStringLiteral("<style>")) + 7;
        const QString sheet = page.mid(from, page.indexOf(QStringLiteral("</style>")) - from);
        // A policy names a digest in Base64, not in the hex form used elsewhere for checksums.
        const QByteArray digest = QCryptographicHash::hash(sheet.toUtf8(), QCryptographicHash::Sha256).toBase64();
        const QString policy = q(content_security_policy());
        QVERIFY2(policy.contains(QStringLiteral("style-src 'sha256-") + QString::fromLatin1(digest) + "'"),
                 qPrintable(policy));
        // default-src 'none' forbids every kind of load that has no rule of its own. The form,
        // frame and base rules do not fall back to default-src, so they have to be spelled out.
        for (const char *rule : {"default-src 'none'", "img-src 'self'", "media-src 'self'", "form-action 'self'",
                                 "frame-ancestors 'none'", "base-uri 'none'"})
            QVERIFY2(policy.contains(QLatin1String(rule)), rule);
        // Without a script-src, scripts fall under default-src 'none'. The next check rules out
        // keywords such as 'unsafe-inline', which would weaken the digest rule.
        QVERIFY(!policy.contains(QStringLiteral("script-src")));
        QVERIFY(!policy.contains(QStringLiteral("unsafe")));
    }

    // The sign-in page posts the user name, password, optional code and where to return.
    void sign_in_page_form() {
        const std::string page = sign_in_page({"/web/sign-in", "/v1/cloud/screenshots/42", "alice", "Wrong password."});
        QVERIFY(page.find("<form method=\"post\" action=\"/web/sign-in\">") != std::string::npos);
        QVERIFY(page.find("name=\"next\" value=\"/v1/cloud/screenshots/42\"") != std::string::npos);
        // The name typed before is filled in again after a failed attempt, so only the password
        // and code need retyping.
        QVERIFY(page.find("name=\"username\" autocomplete=\"username\" required value=\"alice\"") != std::string::npos);
        QVERIFY(page.find("name=\"password\" type=\"password\"") != std::string::npos);
        QVERIFY(page.find("name=\"totp_code\" inputmode=\"numeric\" pattern=\"[0-9]{6}\" maxlength=\"6\"") !=
                std::string::npos);
        QVERIFY(page.find("<p class=\"error\" role=\"alert\">Wrong password.</p>") != std::string::npos);
        // An empty message must leave out the whole paragraph, not show an empty alert.
        QVERIFY(sign_in_page({"/web/sign-in", "/", "", ""}).find("class=\"error\"") == std::string::npos);
    }

    // The owner's page offers Share; once shared, it shows the public link.
    void object_page_share() {
        // An empty third value means that no public link exists yet; that alone separates this
        // page from the shared one below. The fourth value is the notice.
        const std::string unshared = object_page({picture(), "/v1/cloud/screenshots/42/share", "", ""});
        QVERIFY(unshared.find("<form method=\"post\" action=\"/v1/cloud/screenshots/42/share\"><button "
                              "type=\"submit\">Share</button></form>") != std::string::npos);
        QVERIFY(unshared.find("Public link") == std::string::npos);
        QVERIFY(unshared.find("og:image") == std::string::npos); // a private page tells previews nothing
        const std::string shared =
            object_page({picture(), "/v1/cloud/screenshots/42/share", "https://x/s/tok", "Shared."});
        QVERIFY(shared.find("<a href=\"https://x/s/tok\">https://x/s/tok</a>") != std::string::npos);
        QVERIFY(shared.find("<p class=\"notice\" role=\"status\">Shared.</p>") != std::string::npos);
    }

    // The wording covers a link that was withdrawn as well as one that never existed.
    void not_found_page_says_so() {
        const std::string page = not_found_page();
        QVERIFY(page.find("<title>Not found · Vexmira Cloud</title>") != std::string::npos);
        QVERIFY(page.find("no longer shared") != std::string::npos);
    }
};

// Creates no application object; the tests handle strings and digests and need no event loop. The
// include after it brings in the meta-object code that Q_OBJECT requires for a class defined in a
// .cpp file.
QTEST_APPLESS_MAIN(PagesTest)
#include "pages_test.moc"
