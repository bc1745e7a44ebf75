#include "database/linear_functions.h"

#include <sqlite3.h>

#include <cstring>
#include <string>
#include <string_view>

namespace sessalink::database {

namespace {

std::string_view bytes_of(sqlite3_value* value, bool as_text) {
    const void* data = as_text ? static_cast<const void*>(sqlite3_value_text(value)) : sqlite3_value_blob(value);
    const int size = sqlite3_value_bytes(value);
    return {data ? static_cast<const char*>(data) : "", static_cast<std::size_t>(size)};
}

// glibc's memmem takes time linear in both lengths (the two-way algorithm). A short needle is
// found as quickly by a plain search, which also reads no further than the match.
const char* find(std::string_view haystack, std::string_view needle) {
    constexpr std::size_t kShortNeedle = 64;
    if (needle.size() <= kShortNeedle) {
        const auto at = haystack.find(needle);
        return at == std::string_view::npos ? nullptr : haystack.data() + at;
    }
    return static_cast<const char*>(::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()));
}

// instr(X, Y): the 1-based place of the first Y in X, counted in characters unless both are blobs;
// 0 when there is none, 1 for an empty Y, NULL when either is NULL.
void instr(sqlite3_context* context, int, sqlite3_value** args) {
    if (sqlite3_value_type(args[0]) == SQLITE_NULL || sqlite3_value_type(args[1]) == SQLITE_NULL) return;
    const bool as_text = sqlite3_value_type(args[0]) != SQLITE_BLOB || sqlite3_value_type(args[1]) != SQLITE_BLOB;
    const std::string_view haystack = bytes_of(args[0], as_text);
    const std::string_view needle = bytes_of(args[1], as_text);
    if (needle.empty()) return sqlite3_result_int(context, 1);
    const char* found = find(haystack, needle);
    if (!found) return sqlite3_result_int(context, 0);
    sqlite3_int64 place = 1;
    for (const char* at = haystack.data(); at < found; ++at)
        if (!as_text || (static_cast<unsigned char>(*at) & 0xc0) != 0x80) ++place;
    sqlite3_result_int64(context, place);
}

// replace(X, Y, Z): X with every Y replaced by Z, as text; X itself for an empty Y.
void replace(sqlite3_context* context, int, sqlite3_value** args) {
    const std::string_view text = bytes_of(args[0], true);
    if (!sqlite3_value_text(args[0])) return;
    const std::string_view pattern = bytes_of(args[1], true);
    if (!sqlite3_value_text(args[1])) return;
    if (pattern.empty()) return sqlite3_result_value(context, args[0]);
    const std::string_view with = bytes_of(args[2], true);
    if (!sqlite3_value_text(args[2])) return;
    const auto limit = static_cast<std::size_t>(
        sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LENGTH, -1));
    std::string out;
    std::string_view rest = text;
    while (const char* found = find(rest, pattern)) {
        out.append(rest.data(), found);
        out.append(with);
        if (out.size() > limit) return sqlite3_result_error_toobig(context);
        rest.remove_prefix(static_cast<std::size_t>(found - rest.data()) + pattern.size());
    }
    out.append(rest);
    if (out.size() > limit) return sqlite3_result_error_toobig(context);
    sqlite3_result_text64(context, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

void use_linear_text_search(sqlite3* db) {
    constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    sqlite3_create_function_v2(db, "instr", 2, flags, nullptr, instr, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "replace", 3, flags, nullptr, replace, nullptr, nullptr, nullptr);
}

}  // namespace sessalink::database
