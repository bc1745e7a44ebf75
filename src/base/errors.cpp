/*
 * Builds the display texts of the two error types by a switch on the kind, mostly a fixed prefix
 * followed by the held detail.
 */
#include "base/errors.h"

namespace sessalink {

std::string AppError::to_string() const {
    switch (kind_) {
        case Kind::Database: return "Database error: " + detail_;
        case Kind::Configuration: return "Configuration error: " + detail_;
        case Kind::Upload: return "Upload error: " + detail_;
        case Kind::Authentication: return "Authentication error: " + detail_;
        case Kind::Validation: return "Validation error: " + detail_;
        case Kind::Io: return "I/O error: " + detail_;
        case Kind::Json: return "JSON error: " + detail_;
        case Kind::Http: return "HTTP error: " + detail_;
        case Kind::LockPoisoned: return "Lock poisoned: " + detail_;
        case Kind::Other: return detail_;
    }
    // Reached only by a value outside the enumerators; with no default case, a compiler can warn
    // when a new kind lacks its text.
    return detail_;
}

std::string AuthError::to_string() const {
    switch (kind_) {
        case Kind::ServerStart: return "Failed to start auth server: " + detail_;
        // This kind is created with an empty detail, so the sentence stands alone.
        case Kind::Timeout: return "Authentication timed out";
        case Kind::Failed: return "Authentication failed: " + detail_;
        case Kind::NoAvailablePort: return "Unable to find available port";
    }
    return detail_;
}

}  // namespace sessalink
