// Object addresses opened in a browser: the server's sign-in page, a session kept in a cookie
// (HttpOnly, SameSite=Lax, Secure over TLS), and the owner's page of the file with its Share button.
// The program's JSON replies for the same addresses are untouched: it sends a bearer token.
#include "api.h"

#include "pages/pages.h"
#include "store/error.h"

#include <cctype>
#include <map>

namespace vexmira::cloud::api {

namespace {

const std::string COOKIE = "vexmira_session";
const std::string SIGN_IN_PATH = "/web/sign-in";
// Must stay equal to the path under which install_objects registers the object routes: the address
// to return to after sign-in is built from it and checked against it.
const std::string OBJECT_PREFIX = "/v1/cloud/screenshots/";
constexpr std::size_t MAX_FORM_BYTES = 16 * 1024;

Reply page(int status, const std::string &html) {
    Reply r;
    r.status = status;
    r.content_type = "text/html; charset=utf-8";
    r.body = html;
    r.set_header("Content-Security-Policy", pages::content_security_policy());
    // A page of a private file or of a sign-in is never kept by a cache.
    r.set_header("Cache-Control", "no-store");
    // Other sites do not learn the address of a private page. A stricter no-referrer would make
    // browsers send "null" as the origin of the forms, and check_origin would refuse them.
    r.set_header("Referrer-Policy", "same-origin");
    return r;
}

// With 303 the browser fetches the target with GET, so reloading the page it lands on does not
// post the form again.
Reply redirect(const std::string &to, int status = 303) {
    Reply r;
    r.status = status;
    r.content_type = "text/plain; charset=utf-8";
    r.set_header("Location", to);
    r.set_header("Cache-Control", "no-store");
    return r;
}

// Returns the value of the first cookie with this name, or an empty string. For "a=1; b=x=2" and
// the name "b", the second piece is trimmed to "b=x=2" and split at its first equals sign, which
// gives "x=2".
std::string cookie(const Request &r, const std::string &name) {
    const std::string all = r.header("cookie");
    std::size_t at = 0;
    while (at < all.size()) {
        std::size_t end = all.find(';', at);
        if (end == std::string::npos)
            end = all.size();
        const std::string pair = trimmed(all.substr(at, end - at));
        const std::size_t eq = pair.find('=');
        if (eq != std::string::npos && pair.substr(0, eq) == name)
            return pair.substr(eq + 1);
        at = end + 1;
    }
    return {};
}

// The cookie holds the same kind of session token that a program sends as its bearer token, so
// both go through the same lookup.
std::optional<AccountRow> browser_account(Services &services, const Request &r) {
    return services.accounts.session_account(cookie(r, COOKIE));
}

// The fields of a posted form (application/x-www-form-urlencoded).
std::map<std::string, std::string> form(const Request &r) {
    // Only the start of the header is compared, so a charset parameter after the type is accepted.
    if (r.header("content-type").rfind("application/x-www-form-urlencoded", 0) != 0)
        throw HttpError(415, "The form was not sent as a form.");
    // The size is tested before the body is fetched and parsed below.
    if (r.body_size > MAX_FORM_BYTES)
        throw HttpError(413, "The form is too large.");
    std::map<std::string, std::string> fields;
    // emplace does not overwrite, so the first value of a repeated field counts: next=a&next=b
    // gives a.
    for (const auto &[k, v] : parse_query(r.body_bytes()))
        fields.emplace(k, v);
    return fields;
}

std::string origin_of(const std::string &site) {
    const std::size_t scheme = site.find("://");
    const std::size_t path = scheme == std::string::npos ? std::string::npos : site.find('/', scheme + 3);
    return path == std::string::npos ? site : site.substr(0, path);
}

// A form posted from another site is refused: the cookie is SameSite=Lax already, and a browser that
// names the page's origin must name this server's.
void check_origin(Services &services, const Request &r) {
    const std::string origin = r.header("origin");
    if (!origin.empty() && origin != origin_of(services.settings.site))
        throw HttpError(403, "This form must be sent from this server's own page.");
}

// Decides where a sign-in may lead. Only the object prefix followed by a non-empty id of letters,
// digits, "-" and "_" passes, at most 200 characters in all. The id can't hold a slash, a query or
// a line break, so the redirect stays on this server and the Location header stays one line.
bool object_path(const std::string &path) {
    if (path.rfind(OBJECT_PREFIX, 0) != 0 || path.size() == OBJECT_PREFIX.size() || path.size() > 200)
        return false;
    for (std::size_t i = OBJECT_PREFIX.size(); i < path.size(); ++i) {
        const char c = path[i];
        // isalnum is undefined for negative values, which a plain char can have for bytes above
        // 127; hence the cast.
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'))
            return false;
    }
    return true;
}

std::string session_cookie(Services &services, const Request &r, const SignIn &s) {
    // Max-Age is in seconds: 30 session days give 2592000. The widening comes before the
    // multiplication so that the product is computed in 64 bits.
    std::string c = COOKIE + "=" + s.session_token + "; Path=/; HttpOnly; SameSite=Lax; Max-Age=" +
                    std::to_string(std::int64_t(services.settings.session_days) * 86400);
    // r.tls covers a connection that reaches this process over TLS. The site address covers a
    // setup where TLS ends in front of it and the request arrives without it.
    if (r.tls || services.settings.site.rfind("https://", 0) == 0)
        c += "; Secure";
    return c;
}

pages::FileView file_view(Services &services, const ObjectRow &o) {
    pages::FileView f;
    f.name = o.filename;
    f.size = o.size;
    f.created_at = iso_time(o.created_at);
    f.content_type = o.content_type;
    // The page loads the file through its private address, which carries its own signature,
    // because a browser sends no bearer token with an image or a download.
    f.media_url = services.objects.private_url(o);
    f.download_url = f.media_url;
    return f;
}

// The user name and the target address go back into the form after a failure; the password is not
// among the values passed on.
Reply sign_in_reply(int status, const std::string &next, const std::string &username, const std::string &error) {
    return page(status, pages::sign_in_page({SIGN_IN_PATH, next, username, error}));
}

} // namespace

// A bearer token decides against the browser path whatever the request accepts, so programs keep
// getting JSON.
bool browser_request(const Request &r) {
    return r.bearer().empty() && r.wants_html();
}

Reply browser_object(Services &services, const Request &r, const std::string &id) {
    const std::optional<AccountRow> account = browser_account(services, r);
    // The form carries the address of this object as next, so a successful sign-in leads the
    // browser back here.
    if (!account)
        return sign_in_reply(401, OBJECT_PREFIX + id, {}, {});
    // The row is read directly and its owner compared here, so that a miss can be answered with an
    // HTML page.
    const std::optional<ObjectRow> o = services.db.object(id);
    // Another account's file is no different from a file that does not exist.
    if (!o || o->account_id != account->id)
        return page(404, pages::not_found_page());
    const std::optional<std::string> token = services.db.share_token(o->id);
    Reply reply = page(200, pages::object_page({file_view(services, *o), "/web/share/" + o->id,
                                                token ? services.settings.site + "/s/" + *token : std::string(),
                                                {}}));
    reply.log_account = std::to_string(account->id);
    return reply;
}

void install_web(Router &router, Services &services) {
    router.add("POST", SIGN_IN_PATH, [&services](Request &r) {
        check_origin(services, r);
        const auto fields = form(r);
        // A field missing from the form reads as an empty string, so the code below needs no
        // separate case for it.
        const auto field = [&fields](const char *name) {
            const auto it = fields.find(name);
            return it == fields.end() ? std::string() : it->second;
        };
        // Anything that is not an object address falls back to the root page; the value came with
        // the form and can't be taken as it is.
        const std::string next = object_path(field("next")) ? field("next") : std::string("/");
        const std::string username = trimmed(field("username"));
        // A refused password or code is caught below and shows the form again. The origin and form
        // checks stand outside the try, so their errors leave this handler as exceptions.
        try {
            SignIn s = services.accounts.sign_in(username, field("password"), r.remote_addr, "Browser");
            // A challenge token means that the sign-in still needs its second step. Nothing is
            // kept between two posts: without a code the form is shown again, and the next post
            // must bring the password and the code together. second_step then replaces s, so the
            // cookie gets the session token from that step.
            if (!s.challenge_token.empty()) {
                const std::string code = trimmed(field("totp_code"));
                if (code.empty())
                    throw HttpError(401, "Enter the six-digit code from your authenticator app.");
                s = services.accounts.second_step(s.challenge_token, code, r.remote_addr, "Browser");
            }
            Reply reply = redirect(next);
            reply.set_header("Set-Cookie", session_cookie(services, r, s));
            return reply;
        } catch (const HttpError &e) {
            Reply reply = sign_in_reply(e.status(), next, username, e.what());
            // Headers attached to the error would be lost with the caught exception, so they are
            // copied to the page.
            for (const auto &[name, value] : e.headers())
                reply.set_header(name, value);
            return reply;
        }
    });
    router.add("POST", "/web/share/{}", [&services](Request &r) {
        check_origin(services, r);
        const std::string back = OBJECT_PREFIX + r.matches[0];
        const std::optional<AccountRow> account = browser_account(services, r);
        // Nothing is shared without a session. The object page this leads to shows the sign-in
        // form, and the user has to press Share again afterwards.
        if (!account)
            return redirect(back);
        const std::optional<ObjectRow> o = services.db.object(r.matches[0]);
        if (!o || o->account_id != account->id)
            return page(404, pages::not_found_page());
        // The result is not needed here: the page reached by the redirect reads the share token
        // from the database.
        services.objects.share(*o);
        Reply reply = redirect(back);
        reply.log_account = std::to_string(account->id);
        return reply;
    });
}

} // namespace vexmira::cloud::api
