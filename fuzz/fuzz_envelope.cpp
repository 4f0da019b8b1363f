// libFuzzer target: any bytes as the body of a service reply. The envelope reader takes every body
// without failing: an object is read member by member through every accessor, anything else is a
// failure with the status in its message, and a reply cut short is never read.

#include "fuzz_support.h"

#include "core/cloud_reply.h"

using namespace vexmira;
using fuzz::check;

namespace {

const QString URL = QStringLiteral("https://cloud.example/v1/cloud/files");

void read_members(const ServiceReply &reply) {
    for (const auto &[key, value] : reply.data.items()) {
        const char *name = key.c_str();
        const Json *found = reply.find(name);
        // A name with a NUL inside is not reachable through a C string: only check the others.
        if (key.find('\0') != std::string::npos)
            continue;
        check(found != nullptr, "every member is found");
        if (found != &value) // a repeated name: the first one wins
            continue;
        check(reply.flag(name) == (value.is_boolean() && value.get<bool>()), "a flag is the boolean true");
        check(reply.has_text(name) == (value.is_string() && !value.get_ref<const std::string &>().empty()),
              "text is a non-empty string");
        const QVariant variant = reply.variant(name);
        check(variant.isValid() == !value.is_null(), "a member is valid unless null");
        if (value.is_string())
            check(variant.toString() == reply.text(name), "a string member is its text");
        check(reply.value(name) == value, "a member is returned as received");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::start_qt(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    HttpResponse response;
    response.reached = true;
    response.status = 200;
    response.body = QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));

    const ServiceReply reply = read_envelope(response, URL);
    check(reply.reached && reply.status == 200, "a whole reply is reached");
    check(reply.data.is_object(), "the members are an object whatever the body");
    if (reply.is_object) {
        check(reply.failure.isEmpty(), "an object is no failure");
        check(reply.ok() == reply.flag("ok"), "ok is the flag");
        read_members(reply);
        check(json_object_or_empty(response.body) == reply.data, "both readers see the same object");
    } else {
        check(reply.data.empty(), "anything but an object leaves no members");
        check(reply.failure == QStringLiteral("The server answered HTTP 200."), "the failure names the status");
        check(reply.error() == reply.failure, "the error is the failure");
        check(json_object_or_empty(response.body) == Json::object(), "both readers see no object");
    }
    (void)reply.error();

    // The same body cut short by the network is never read.
    response.error = QStringLiteral("Transferred a partial file");
    const ServiceReply cut = read_envelope(response, URL);
    check(!cut.reached && !cut.is_object && cut.data.empty(), "a reply cut short holds nothing");
    check(cut.failure.startsWith(QStringLiteral("Could not reach cloud.example")), "a reply cut short says so");
    return 0;
}
