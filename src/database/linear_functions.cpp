#include "database/linear_functions.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace sessalink::database {

namespace {

thread_local const SearchStopCheck* current_stop_check = nullptr;

// Counts the work of one call and asks the thread's stop check every few thousand units of it.
class Budget {
public:
    // False once the search must end.
    bool spend() {
        if (++spent_ % kUnitsPerCheck != 0) return true;
        stopped_ = current_stop_check && current_stop_check->should_stop();
        return !stopped_;
    }
    bool stopped() const { return stopped_; }

private:
    static constexpr std::uint32_t kUnitsPerCheck = 1 << 14;
    std::uint32_t spent_ = 0;
    bool stopped_ = false;
};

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

// One character as the engine reads it: a lead byte and the continuation bytes after it, a
// sequence that is no valid character read as U+FFFD.
char32_t read_character(const unsigned char*& at) {
    char32_t c = *at++;
    if (c < 0xc0) return c;
    c &= c >= 0xfe ? 0x00 : c >= 0xfc ? 0x01 : c >= 0xf8 ? 0x03 : c >= 0xf0 ? 0x07 : c >= 0xe0 ? 0x0f : 0x1f;
    while ((*at & 0xc0) == 0x80) c = (c << 6) + (0x3f & *at++);
    if (c < 0x80 || (c & 0xfffff800) == 0xd800 || (c & 0xfffffffe) == 0xfffe) c = 0xfffd;
    return c;
}

char32_t lower_ascii(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

struct Wildcards {
    char32_t any_run;
    char32_t any_one;
    char32_t set;  // GLOB's '[', none for LIKE
    bool ignore_case;
};
constexpr Wildcards kGlob{'*', '?', '[', false};
constexpr Wildcards kLike{'%', '_', 0, true};

enum class Match { Yes, No, NotAfterAnyRun, Stopped };

// The engine's own matcher, step for step, so that every pattern answers as before, with the
// budget asked at each character: a long pattern after a wildcard is tried at every place of the
// text. `other` is GLOB's set or LIKE's escape character.
Match match_pattern(const unsigned char* pattern, const unsigned char* text, const Wildcards& kinds, char32_t other,
                    Budget& budget) {
    const unsigned char* escaped = nullptr;
    while (char32_t c = read_character(pattern)) {
        if (!budget.spend()) return Match::Stopped;
        if (c == kinds.any_run) {
            while ((c = read_character(pattern)) == kinds.any_run || (c == kinds.any_one && kinds.any_one != 0)) {
                if (c == kinds.any_one && read_character(text) == 0) return Match::NotAfterAnyRun;
            }
            if (c == 0) return Match::Yes;
            if (c == other) {
                if (kinds.set == 0) {
                    c = read_character(pattern);
                    if (c == 0) return Match::NotAfterAnyRun;
                } else {
                    // A set right after the wildcard: tried at every place.
                    for (; *text; read_character(text)) {
                        const Match found = match_pattern(pattern - 1, text, kinds, other, budget);
                        if (found != Match::No) return found;
                    }
                    return Match::NotAfterAnyRun;
                }
            }
            while (*text) {
                const char32_t t = read_character(text);
                if (t != c && !(kinds.ignore_case && c < 0x80 && t < 0x80 && lower_ascii(t) == lower_ascii(c)))
                    continue;
                const Match found = match_pattern(pattern, text, kinds, other, budget);
                if (found != Match::No) return found;
            }
            return Match::NotAfterAnyRun;
        }
        if (c == other) {
            if (kinds.set == 0) {
                c = read_character(pattern);
                if (c == 0) return Match::No;
                escaped = pattern;
            } else {
                const char32_t t = read_character(text);
                if (t == 0) return Match::No;
                char32_t prior = 0;
                bool seen = false;
                bool invert = false;
                char32_t s = read_character(pattern);
                if (s == '^') {
                    invert = true;
                    s = read_character(pattern);
                }
                if (s == ']') {
                    seen = t == ']';
                    s = read_character(pattern);
                }
                while (s && s != ']') {
                    if (s == '-' && pattern[0] != ']' && pattern[0] != 0 && prior > 0) {
                        s = read_character(pattern);
                        if (t >= prior && t <= s) seen = true;
                        prior = 0;
                    } else {
                        if (t == s) seen = true;
                        prior = s;
                    }
                    s = read_character(pattern);
                }
                if (s == 0 || seen == invert) return Match::No;
                continue;
            }
        }
        const char32_t t = read_character(text);
        if (c == t) continue;
        if (kinds.ignore_case && c < 0x80 && t < 0x80 && lower_ascii(c) == lower_ascii(t)) continue;
        if (c == kinds.any_one && pattern != escaped && t != 0) continue;
        return Match::No;
    }
    return *text == 0 ? Match::Yes : Match::No;
}

// like(P, T [, E]) and glob(P, T): whether T matches the pattern P; NULL when any is NULL.
void match_function(sqlite3_context* context, int count, sqlite3_value** args) {
    Wildcards kinds = *static_cast<const Wildcards*>(sqlite3_user_data(context));
    sqlite3* db = sqlite3_context_db_handle(context);
    if (sqlite3_value_bytes(args[0]) > sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1))
        return sqlite3_result_error(context, "LIKE or GLOB pattern too complex", -1);
    char32_t other = kinds.set;
    if (count == 3) {
        const unsigned char* escape = sqlite3_value_text(args[2]);
        if (!escape) return;
        const unsigned char* after = escape;
        other = *after ? read_character(after) : 0;
        if (other == 0 || *after)
            return sqlite3_result_error(context, "ESCAPE expression must be a single character", -1);
        if (other == kinds.any_run) kinds.any_run = 0;
        if (other == kinds.any_one) kinds.any_one = 0;
    }
    const unsigned char* pattern = sqlite3_value_text(args[0]);
    const unsigned char* text = sqlite3_value_text(args[1]);
    if (!pattern || !text) return;
    Budget budget;
    const Match found = match_pattern(pattern, text, kinds, other, budget);
    if (found == Match::Stopped) return sqlite3_result_error_code(context, SQLITE_INTERRUPT);
    sqlite3_result_int(context, found == Match::Yes ? 1 : 0);
}

enum TrimSides : int { kLeft = 1, kRight = 2, kBoth = 3 };

// trim(X, Y), ltrim(X, Y), rtrim(X, Y): X without the characters of Y at its chosen ends, each
// character of Y compared as its bytes, as the engine does.
void trim_set(sqlite3_context* context, int, sqlite3_value** args) {
    if (sqlite3_value_type(args[0]) == SQLITE_NULL) return;
    const unsigned char* in = sqlite3_value_text(args[0]);
    if (!in) return;
    const unsigned char* set = sqlite3_value_text(args[1]);
    if (!set) return;
    std::string_view text(reinterpret_cast<const char*>(in), static_cast<std::size_t>(sqlite3_value_bytes(args[0])));
    std::vector<std::string_view> characters;
    for (const unsigned char* at = set; *at;) {
        const unsigned char* start = at;
        read_character(at);
        characters.emplace_back(reinterpret_cast<const char*>(start), static_cast<std::size_t>(at - start));
    }
    const int sides = static_cast<int>(reinterpret_cast<std::intptr_t>(sqlite3_user_data(context)));
    Budget budget;
    // The first character of the set found at that end, or none.
    auto at_end = [&](bool left) -> std::size_t {
        for (const auto character : characters) {
            if (!budget.spend()) return 0;
            if (left ? text.starts_with(character) : text.ends_with(character)) return character.size();
        }
        return 0;
    };
    if (!characters.empty()) {
        if (sides & kLeft)
            while (const std::size_t size = text.empty() ? 0 : at_end(true)) text.remove_prefix(size);
        if (sides & kRight)
            while (const std::size_t size = text.empty() ? 0 : at_end(false)) text.remove_suffix(size);
    }
    if (budget.stopped()) return sqlite3_result_error_code(context, SQLITE_INTERRUPT);
    sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// Whether a character conversion of `format` ("%.5c", "%.*c") repeats its character more often
// than `limit`, with the format and its arguments read as the engine reads them.
bool repeats_past(std::string_view format, int count, sqlite3_value** args, std::int64_t limit) {
    int next_arg = 0;
    const auto int_arg = [&]() -> std::int64_t { return next_arg < count ? sqlite3_value_int64(args[next_arg++]) : 0; };
    for (std::size_t at = 0; at < format.size(); ++at) {
        if (format[at] != '%') continue;
        if (++at >= format.size()) return false;
        while (at < format.size() && std::string_view("-+ #!0,").find(format[at]) != std::string_view::npos) ++at;
        if (at < format.size() && format[at] == '*') {
            int_arg();
            ++at;
        } else {
            while (at < format.size() && format[at] >= '0' && format[at] <= '9') ++at;
        }
        std::int64_t precision = -1;
        if (at < format.size() && format[at] == '.') {
            ++at;
            if (at < format.size() && format[at] == '*') {
                auto given = static_cast<int>(static_cast<std::uint32_t>(int_arg()));
                precision = given >= 0 ? given : given >= -2147483647 ? -given : -1;
                ++at;
            } else {
                std::uint32_t digits = 0;
                while (at < format.size() && format[at] >= '0' && format[at] <= '9')
                    digits = digits * 10 + static_cast<std::uint32_t>(format[at++] - '0');
                precision = digits & 0x7fffffff;
            }
        }
        while (at < format.size() && format[at] == 'l') ++at;
        if (at >= format.size()) return false;
        const char conversion = format[at];
        if (conversion == 'c' && precision > limit) return true;
        // The engine ends the text at a conversion it does not know.
        if (std::string_view("diuxXopfeEgGzsqQwcr%n").find(conversion) == std::string_view::npos) return false;
        if (conversion != '%' && conversion != 'n') int_arg();
    }
    return false;
}

// A connection of this thread's own, where printf is the engine's, with one statement for each
// number of arguments.
class EnginePrintf {
public:
    EnginePrintf() { sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr); }
    ~EnginePrintf() {
        for (sqlite3_stmt* statement : statements_) sqlite3_finalize(statement);
        sqlite3_close(db_);
    }
    EnginePrintf(const EnginePrintf&) = delete;
    EnginePrintf& operator=(const EnginePrintf&) = delete;

    void run(sqlite3_context* context, int count, sqlite3_value** args) {
        sqlite3_stmt* statement = statement_for(count);
        if (!statement) return sqlite3_result_error_nomem(context);
        sqlite3_limit(db_, SQLITE_LIMIT_LENGTH,
                      sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LENGTH, -1));
        for (int i = 0; i < count; ++i) sqlite3_bind_value(statement, i + 1, args[i]);
        const int rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW) sqlite3_result_value(context, sqlite3_column_value(statement, 0));
        else if (rc == SQLITE_TOOBIG) sqlite3_result_error_toobig(context);
        else sqlite3_result_error_code(context, rc);
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }

private:
    sqlite3_stmt* statement_for(int count) {
        const auto index = static_cast<std::size_t>(count);
        if (index >= statements_.size()) statements_.resize(index + 1, nullptr);
        if (!statements_[index]) {
            std::string sql = "SELECT printf(";
            for (int i = 1; i <= count; ++i) sql += (i > 1 ? ",?" : "?") + std::to_string(i);
            sql += ")";
            sqlite3_prepare_v2(db_, sql.c_str(), -1, &statements_[index], nullptr);
        }
        return statements_[index];
    }

    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;
};

// printf(F, ...) and format(F, ...): the engine's own, after a check that F repeats no character
// past the length limit: the engine repeats it one at a time however far past the limit, which
// for a precision of two billion runs for seconds within one step.
void printf_function(sqlite3_context* context, int count, sqlite3_value** args) {
    if (count < 1) return;
    const unsigned char* format = sqlite3_value_text(args[0]);
    if (!format) return;
    const std::string_view text(reinterpret_cast<const char*>(format),
                                static_cast<std::size_t>(sqlite3_value_bytes(args[0])));
    const auto limit = sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LENGTH, -1);
    if (repeats_past(text, count - 1, args + 1, limit)) return sqlite3_result_error_toobig(context);
    thread_local EnginePrintf engine;
    engine.run(context, count, args);
}

}  // namespace

SearchStopCheck::SearchStopCheck(int (*check)(void*), void* context)
    : should_stop_(check), context_(context), previous_(current_stop_check) {
    current_stop_check = this;
}

SearchStopCheck::~SearchStopCheck() { current_stop_check = previous_; }

void use_linear_text_search(sqlite3* db) {
    constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    sqlite3_create_function_v2(db, "instr", 2, flags, nullptr, instr, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "replace", 3, flags, nullptr, replace, nullptr, nullptr, nullptr);
    auto* glob = const_cast<Wildcards*>(&kGlob);
    auto* like = const_cast<Wildcards*>(&kLike);
    sqlite3_create_function_v2(db, "glob", 2, flags, glob, match_function, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "like", 2, flags, like, match_function, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "like", 3, flags, like, match_function, nullptr, nullptr, nullptr);
    const auto sides = [](TrimSides side) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(side)); };
    sqlite3_create_function_v2(db, "ltrim", 2, flags, sides(kLeft), trim_set, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "rtrim", 2, flags, sides(kRight), trim_set, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "trim", 2, flags, sides(kBoth), trim_set, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "printf", -1, flags, nullptr, printf_function, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "format", -1, flags, nullptr, printf_function, nullptr, nullptr, nullptr);
}

}  // namespace sessalink::database
