#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/result.h"

namespace sessalink::commands {

enum class ArgType {
    text,        // a JSON string
    path,        // a JSON string naming a file or folder: no NUL, which the system would cut it at
    boolean,     // true or false
    integer,     // a signed 64-bit integer
    count,       // an unsigned integer (limits, line counts)
    text_list,   // an array of strings
    path_list,   // an array of paths
    value_list,  // an array of any JSON values
    any,         // any JSON value
    record,      // a JSON object read by the command's record reader
};

struct ArgSpec {
    std::string_view key;
    ArgType type;
    bool required = true;
    std::string_view record = {};  // the record's type name, for `ArgType::record`
};

// Builders that keep the command table readable.
constexpr ArgSpec text(std::string_view key) { return {key, ArgType::text}; }
constexpr ArgSpec path(std::string_view key) { return {key, ArgType::path}; }
constexpr ArgSpec path_list(std::string_view key) { return {key, ArgType::path_list}; }
constexpr ArgSpec boolean(std::string_view key) { return {key, ArgType::boolean}; }
constexpr ArgSpec text_list(std::string_view key) { return {key, ArgType::text_list}; }
constexpr ArgSpec value_list(std::string_view key) { return {key, ArgType::value_list}; }
constexpr ArgSpec optional_integer(std::string_view key) { return {key, ArgType::integer, false}; }
constexpr ArgSpec optional_count(std::string_view key) { return {key, ArgType::count, false}; }
constexpr ArgSpec optional_any(std::string_view key) { return {key, ArgType::any, false}; }
constexpr ArgSpec record(std::string_view key, std::string_view name) { return {key, ArgType::record, true, name}; }

// Checks every declared argument of a call; the error is the text the page receives:
// "invalid args `{key}` for command `{name}`: {reason}".
Status check_args(std::string_view command, std::span<const ArgSpec> specs, const nlohmann::json& args);

// Typed reads of arguments that `check_args` accepted.
class CommandArgs {
public:
    explicit CommandArgs(const nlohmann::json& args) : args_(args) {}

    std::string text(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::vector<std::string> text_list(std::string_view key) const;
    std::optional<std::int64_t> optional_integer(std::string_view key) const;
    std::optional<std::uint64_t> optional_count(std::string_view key) const;
    // The raw value (null when absent).
    const nlohmann::json& value(std::string_view key) const;

private:
    const nlohmann::json& args_;
};

}  // namespace sessalink::commands
