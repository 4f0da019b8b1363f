// libFuzzer target: any text through the lenient JSON reader of the program's data files. What it
// takes is what the strict reader takes, plus lone surrogate escapes read as U+FFFD; what it returns
// nests no deeper than its limit and writes back as JSON the strict reader takes unchanged.

#include "fuzz_support.h"

#include "core/json_load.h"

#include <algorithm>
#include <string_view>

using nlohmann::ordered_json;
using vexmira::fuzz::check;

namespace {

constexpr int MAX_DEPTH = 512;

int depth_of(const ordered_json &value) {
    int deepest = 0;
    if (value.is_structured())
        for (const ordered_json &child : value)
            deepest = std::max(deepest, depth_of(child));
    return value.is_structured() ? deepest + 1 : 0;
}

bool has_surrogate_escape(std::string_view text) {
    for (std::size_t i = 0; i + 2 < text.size(); ++i)
        if (text[i] == '\\' && text[i + 1] == 'u' && (text[i + 2] == 'd' || text[i + 2] == 'D'))
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const ordered_json lenient = vexmira::parse_json_lenient(text, MAX_DEPTH);
    if (lenient.is_discarded())
        return 0;
    check(depth_of(lenient) <= MAX_DEPTH, "nothing deeper than the limit is taken");
    const ordered_json strict = ordered_json::parse(text.begin(), text.end(), nullptr, false);
    if (!strict.is_discarded())
        check(strict == lenient, "what the strict reader takes reads the same");
    else
        check(has_surrogate_escape(text), "only a surrogate escape makes the lenient reader take more");
    const std::string written = lenient.dump();
    const ordered_json again = ordered_json::parse(written, nullptr, false);
    check(!again.is_discarded() && again == lenient, "what was taken writes back as strict JSON");
    return 0;
}
