#include "commands/args.h"

#include <fmt/format.h>

namespace sessalink::commands {
namespace {

using nlohmann::json;

std::string describe_found(const json& value) {
    switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.dump());
    case json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case json::value_t::string: return fmt::format("string {}", value.dump());
    case json::value_t::array: return "sequence";
    default: return "map";
    }
}

std::string invalid_type(const json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_found(value), expected);
}

// The reason a present, non-null value does not fit, or nothing.
std::optional<std::string> mismatch(const ArgSpec& spec, const json& value) {
    switch (spec.type) {
    case ArgType::text:
        if (!value.is_string()) return invalid_type(value, "a string");
        return std::nullopt;
    case ArgType::boolean:
        if (!value.is_boolean()) return invalid_type(value, "a boolean");
        return std::nullopt;
    case ArgType::integer:
        if (value.is_number_integer() && !(value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX))
            return std::nullopt;
        if (value.is_number_unsigned()) return fmt::format("invalid value: integer `{}`, expected i64", value.dump());
        return invalid_type(value, "i64");
    case ArgType::count:
        if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0))
            return std::nullopt;
        if (value.is_number_integer()) return fmt::format("invalid value: integer `{}`, expected usize", value.dump());
        return invalid_type(value, "usize");
    case ArgType::text_list:
        if (!value.is_array()) return invalid_type(value, "a sequence");
        for (const auto& element : value)
            if (!element.is_string()) return invalid_type(element, "a string");
        return std::nullopt;
    case ArgType::value_list:
        if (!value.is_array()) return invalid_type(value, "a sequence");
        return std::nullopt;
    case ArgType::any: return std::nullopt;
    case ArgType::record:
        if (!value.is_object()) return invalid_type(value, fmt::format("struct {}", spec.record));
        return std::nullopt;
    }
    return std::nullopt;
}

const json* find(const json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

const json& lookup(const json& args, std::string_view key) {
    static const json absent;
    const json* value = find(args, key);
    return value ? *value : absent;
}

}  // namespace

Status check_args(std::string_view command, std::span<const ArgSpec> specs, const json& args) {
    for (const auto& spec : specs) {
        const json* value = find(args, spec.key);
        std::optional<std::string> reason;
        if (!value) {
            if (spec.required) reason = fmt::format("command {} missing required key {}", command, spec.key);
        } else if (!(value->is_null() && !spec.required)) {
            reason = mismatch(spec, *value);
        }
        if (reason)
            return fail(fmt::format("invalid args `{}` for command `{}`: {}", spec.key, command, *reason));
    }
    return {};
}

std::string CommandArgs::text(std::string_view key) const { return lookup(args_, key).get<std::string>(); }

bool CommandArgs::boolean(std::string_view key) const { return lookup(args_, key).get<bool>(); }

std::vector<std::string> CommandArgs::text_list(std::string_view key) const {
    return lookup(args_, key).get<std::vector<std::string>>();
}

std::optional<std::int64_t> CommandArgs::optional_integer(std::string_view key) const {
    const json& value = lookup(args_, key);
    if (value.is_null()) return std::nullopt;
    return value.get<std::int64_t>();
}

std::optional<std::uint64_t> CommandArgs::optional_count(std::string_view key) const {
    const json& value = lookup(args_, key);
    if (value.is_null()) return std::nullopt;
    return value.get<std::uint64_t>();
}

const json& CommandArgs::value(std::string_view key) const { return lookup(args_, key); }

}  // namespace sessalink::commands
