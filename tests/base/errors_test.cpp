/*
 * Pins the display text of the application and sign-in errors: a prefix for the kind followed by
 * the given detail, or a fixed text for kinds that take none. One table of factory calls and
 * expected strings feeds a single loop.
 */
#include <gtest/gtest.h>

#include "base/errors.h"

namespace sessalink {
namespace {

TEST(ErrorKinds, DisplayTexts) {
    struct Case {
        std::string shown, expected;
    };
    // A prefix is added even when the detail already begins with it, which doubles "Configuration
    // error: ". The kind made by other() adds none, so an empty detail shows as an empty text.
    for (const Case& c : {
             Case{AppError::validation("Could not find home directory").to_string(),
                  "Validation error: Could not find home directory"},
             Case{AppError::other("").to_string(), ""},
             Case{AppError::configuration("Configuration error: x").to_string(),
                  "Configuration error: Configuration error: x"},
             Case{AppError::database("disk I/O error").to_string(), "Database error: disk I/O error"},
             Case{AppError::io("No such file").to_string(), "I/O error: No such file"},
             Case{AppError::lock_poisoned("queue").to_string(), "Lock poisoned: queue"},
             Case{AuthError::timeout().to_string(), "Authentication timed out"},
             Case{AuthError::failed("Missing required parameters").to_string(),
                  "Authentication failed: Missing required parameters"},
             Case{AuthError::no_available_port().to_string(), "Unable to find available port"},
             Case{AuthError::server_start("bind failed").to_string(), "Failed to start auth server: bind failed"},
         }) {
        EXPECT_EQ(c.shown, c.expected);
    }
}

}  // namespace
}  // namespace sessalink
