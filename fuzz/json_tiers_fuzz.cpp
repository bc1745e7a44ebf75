// The fast tier against the strict one on arbitrary bytes: same acceptance, same
// message for a rejected line, same value for an accepted one.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/json_fast.h"
#include "platform/json_read.h"

namespace json = sessalink::platform::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static json::FastParser fast;
    const std::string_view line(reinterpret_cast<const char*>(data), size);

    auto strict = json::parse(line);
    auto quick = fast.parse(line);
    if (bool(strict) != bool(quick)) std::abort();
    if (!strict) {
        if (strict.error() != quick.error()) std::abort();
        return 0;
    }
    if (nlohmann::json::parse(simdjson::minify(*quick)) != *strict) std::abort();
    return 0;
}
