/*
 * Turns a ServiceCall into one blocking HTTP request and reads the reply's envelope.
 * fetch_object_record fills in a call for a single record, and RequestJob runs a call on a worker
 * thread and hands the reply back through its carrier's signal.
 */
#include "core/service_call.h"

#include "core/service_config.h"

#include <utility>

namespace vexmira {

namespace {
constexpr int RECORD_CONNECT_TIMEOUT_S = 10;
constexpr int RECORD_READ_TIMEOUT_S = 30;
} // namespace

ServiceReply call_service(const ServiceCall &call) {
    HttpRequest request;
    request.method = call.method;
    request.url = call.url;
    request.connect_timeout_s = call.connect_timeout_s;
    request.read_timeout_s = call.read_timeout_s;
    request.max_body_bytes = call.max_body_bytes;
    request.set_user_agent(call.user_agent);
    // An empty token sends no bearer header at all, which is how a call without sign-in is made.
    if (!call.token.isEmpty())
        request.set_bearer(call.token);
    if (call.body)
        request.set_json(*call.body);
    return read_envelope(HttpClient().perform(request), request.url);
}

QString share_link_path(const QString &object_id) {
    const QString segment = object_id_segment(object_id);
    // An id that yields no segment gives an empty path, not one with a gap such as
    // "/v1/cloud/screenshots//share"; callers must test for it.
    return segment.isEmpty() ? QString() : QStringLiteral("/v1/cloud/screenshots/") + segment + QStringLiteral("/share");
}

ServiceReply fetch_object_record(const QString &object_url, const QString &user_agent, const QString &token) {
    ServiceCall call;
    call.url = object_url;
    call.user_agent = user_agent;
    call.token = token;
    call.connect_timeout_s = RECORD_CONNECT_TIMEOUT_S;
    call.read_timeout_s = RECORD_READ_TIMEOUT_S;
    return call_service(call);
}

RequestJob::RequestJob(ServiceCall call_, RequestCarrier *carrier_) : call(std::move(call_)), carrier(carrier_) {
    // The thread pool deletes the job after run(), so callers must not keep a pointer to it. The
    // carrier is not owned and has to outlive the job.
    setAutoDelete(true);
}

void RequestJob::run() {
    const ServiceReply reply = call_service(call);
    emit carrier->done(reply);
}

} // namespace vexmira
