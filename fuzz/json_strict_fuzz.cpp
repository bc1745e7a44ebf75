// The strict reader on arbitrary bytes: it never crashes, every error carries a
// position, and what it accepts reads back to the same value.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json_read.h"

namespace json = sessalink::platform::json;

namespace {

struct Record {
    bool flag = false;
    std::optional<std::string> text;
    std::uint32_t count = 0;
    nlohmann::json free;
};

Record decode_record(json::Reader& in) {
    Record record;
    // next() gives a name's place in this list, so the cases below must keep its order: 0 is flag
    // and 4 is list.
    json::RecordReader fields(in, "struct Record", {"flag", "text", "count", "free", "list"});
    while (auto field = fields.next()) {
        switch (*field) {
            case 0: record.flag = in.read_bool(); break;
            case 1: record.text = in.read_optional_string(); break;
            case 2: record.count = in.read_u32(); break;
            case 3: record.free = in.read_value(); break;
            case 4:
                // The elements are walked and thrown away, so the record has no member for them.
                if (in.begin_array("a sequence")) {
                    while (in.next_element()) in.skip_value();
                }
                break;
        }
    }
    // Only flag must be present; the other members keep their defaults when their field is
    // missing.
    fields.require({0});
    return record;
}

void check_positioned(const std::string& error) {
    if (error.find(" at line ") == std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto value = json::parse(text);
    if (value) {
        auto again = json::parse(value->dump());
        if (!again || *again != *value) std::abort();
        // The parsed value and its text read alike, apart from the position.
        auto from_value = json::decode_value(*value, decode_record);
        auto from_dump = json::decode_text(value->dump(), decode_record);
        if (bool(from_value) != bool(from_dump)) std::abort();
        // A value in memory has no position, so an error E from it must come back from the text as
        // E followed by the line.
        if (!from_value && !from_dump.error().starts_with(from_value.error() + " at line ")) std::abort();
    } else {
        check_positioned(value.error());
    }

    // Runs on rejected input too, so the decoder also meets text that breaks off or goes wrong
    // halfway through a record.
    auto record = json::decode_text(text, decode_record);
    if (!record) check_positioned(record.error());
    return 0;
}
