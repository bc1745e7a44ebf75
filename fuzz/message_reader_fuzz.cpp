// The message-body reader on arbitrary JSON: it never crashes, and what it accepts is written
// back as JSON that the strict reader accepts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "canonical/canonical_writer.h"
#include "canonical/message_reader.h"
#include "platform/json_fast.h"
#include "platform/json_read.h"
#include "platform/json_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static sessalink::platform::json::FastParser parser;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto element = parser.parse(input);
    if (!element) return 0;
    auto message = sessalink::deserialize_message_content(*element);
    if (!message) return 0;
    std::string out;
    sessalink::platform::JsonWriter writer(out);
    sessalink::serialize_message_content(writer, *message);
    if (writer.status() && !sessalink::platform::json::parse(out)) std::abort();
    return 0;
}
