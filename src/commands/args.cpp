/*
 * Checks the arguments of a command against its declared specs, then hands them out as typed
 * values. check_args has to succeed before the getters of CommandArgs are used, because they
 * convert directly and nlohmann throws when the type does not fit. Both sides find values through
 * the same helper, and the getters see an absent key as null.
 */
#include "commands/args.h"

#include <fmt/format.h>

#include "platform/json_read.h"

namespace sessalink::commands {
namespace {


// The reason a present value does not fit, in the JSON reader's words, or nothing.
std::optional<std::string> mismatch(const ArgSpec& spec, const nlohmann::json& value) {
    // Runs the value through the strict reader only for its error; what is read is thrown away. In
    // the list cases the loop ends at the first element that does not fit, so that element gives
    // the reason.
    const std::string record_name = fmt::format("struct {}", spec.record);
    auto read = platform::json::decode_value(value, [&](platform::json::Reader& in) {
        switch (spec.type) {
            case ArgType::text: in.read_string(); break;
            case ArgType::path: in.read_path(); break;
            case ArgType::boolean: in.read_bool(); break;
            case ArgType::integer: in.read_i64(); break;
            case ArgType::count: in.read_u64(); break;
            case ArgType::text_list:
                if (in.begin_array("a sequence"))
                    while (in.ok() && in.next_element()) in.read_string();
                break;
            case ArgType::path_list:
                if (in.begin_array("a sequence"))
                    while (in.ok() && in.next_element()) in.read_path();
                break;
            case ArgType::value_list:
                if (in.begin_array("a sequence"))
                    while (in.ok() && in.next_element()) in.skip_value();
                break;
            case ArgType::any: in.skip_value(); break;
            // Only the outer shape is checked: the members are skipped and left to the command's
            // own record reader.
            case ArgType::record:
                if (in.begin_object(record_name))
                    while (in.ok() && in.next_key()) in.skip_value();
                break;
        }
        return true;
    });
    if (!read) return read.error();
    return std::nullopt;
}

// The pointer leads into `args` and is valid only as long as that is. Arguments that are not an
// object count as having no keys, so a required one is reported as missing.
const nlohmann::json* find(const nlohmann::json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

const nlohmann::json& lookup(const nlohmann::json& args, std::string_view key) {
    // A default-built value is null; being static, it can be returned by reference after the call.
    static const nlohmann::json absent;
    const nlohmann::json* value = find(args, key);
    return value ? *value : absent;
}

}  // namespace

Status check_args(std::string_view command, std::span<const ArgSpec> specs, const nlohmann::json& args) {
    for (const auto& spec : specs) {
        const nlohmann::json* value = find(args, spec.key);
        std::optional<std::string> reason;
        if (!value) {
            // A missing required `path` of a command `open` gives "invalid args `path` for command
            // `open`: command open missing required key path". For an optional argument null is as
            // good as absent, whereas a required one holding null goes through the type check.
            if (spec.required) reason = fmt::format("command {} missing required key {}", command, spec.key);
        } else if (!(value->is_null() && !spec.required)) {
            reason = mismatch(spec, *value);
        }
        if (reason) return fail(fmt::format("invalid args `{}` for command `{}`: {}", spec.key, command, *reason));
    }
    return {};
}

std::string CommandArgs::text(std::string_view key) const { return lookup(args_, key).get<std::string>(); }

bool CommandArgs::boolean(std::string_view key) const { return lookup(args_, key).get<bool>(); }

std::vector<std::string> CommandArgs::text_list(std::string_view key) const {
    return lookup(args_, key).get<std::vector<std::string>>();
}

// Absent and null both give nothing, matching what check_args lets through for optional arguments.
std::optional<std::int64_t> CommandArgs::optional_integer(std::string_view key) const {
    const nlohmann::json& value = lookup(args_, key);
    if (value.is_null()) return std::nullopt;
    return value.get<std::int64_t>();
}

std::optional<std::uint64_t> CommandArgs::optional_count(std::string_view key) const {
    const nlohmann::json& value = lookup(args_, key);
    if (value.is_null()) return std::nullopt;
    return value.get<std::uint64_t>();
}

const nlohmann::json& CommandArgs::value(std::string_view key) const { return lookup(args_, key); }

}  // namespace sessalink::commands
