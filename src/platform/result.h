#pragma once

#include <expected>
#include <string>
#include <utility>

namespace sessalink {

// Most fallible operations carry their error as the text that reaches the user. A result that is
// dropped unread hides a failure, so the compiler warns of one.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, std::string> {
public:
    using std::expected<T, std::string>::expected;
    // Else the expected's comparison with any value would take a Result for the value.
    friend bool operator==(const Result& a, const Result& b) {
        return static_cast<const std::expected<T, std::string>&>(a) ==
               static_cast<const std::expected<T, std::string>&>(b);
    }
};

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

}  // namespace sessalink
