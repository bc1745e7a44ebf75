/*
 * Feeds raw OpenCode project records through read_provider_logs with the provider's own line
 * reader and checks the log entries that come out. Entries come back in the reverse of file order,
 * so back() belongs to the first line written and index 0 to the last line that was kept. The
 * indexed assertions depend on that mapping.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "logs/log_entry.h"
#include "platform/time_format.h"
#include "providers/opencode/provider.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink::providers::opencode {
namespace {

// Used for entries stamped with the current time; five minutes either way leaves room for a slow
// run. A timestamp that does not parse counts as not recent.
bool is_recent_time(const std::string& timestamp) {
    auto parsed = platform::parse_rfc3339(timestamp);
    return parsed && std::chrono::abs(platform::now_utc() - *parsed) < std::chrono::minutes(5);
}

TEST(OpenCodeLogLines, ReadsOpenCodeProjectRecords) {
    TempHome home;
    write_text_file(home.data_dir() / "logs" / "opencode.log",
                    R"({"worktree":"/home/u/proj","time":{"created":0}})"
                    "\n"
                    R"({"worktree":"C:\\Users\\u\\win","time":{"created":1,"updated":1500}})"
                    "\n"
                    R"({"worktree":"/home/u/trail/","time":{"updated":-1}})"
                    "\n"
                    R"({"worktree":"/","time":{"created":1.5}})"
                    "\n"
                    R"({"worktree":"/a/..","time":{"created":18446744073709551615}})"
                    "\n"
                    R"({"worktree":"/far","time":{"created":9223372036854775807}})"
                    "\n"
                    R"({"worktree":7})"
                    "\n"
                    R"({"time":{"created":0}})"
                    "\n");
    auto entries = read_provider_logs("opencode", std::nullopt, provider.read_log_line);
    ASSERT_TRUE(entries);
    // Eight lines give six entries: the numeric worktree and the missing worktree each drop their
    // line.
    ASSERT_EQ(entries->size(), 6u);
    const auto& first = entries->back();
    EXPECT_EQ(first, (LogEntry{"1970-01-01T00:00:00+00:00", "INFO", "opencode", "Project: proj at /home/u/proj",
                               nlohmann::json::parse(R"({"worktree":"/home/u/proj","time":{"created":0}})")}));
    EXPECT_EQ((*entries)[4].message, R"(Project: win at C:\Users\u\win)");
    // The updated time wins over created: 1500 ms after the epoch rather than 1 ms.
    EXPECT_EQ((*entries)[4].timestamp, "1970-01-01T00:00:01.500+00:00");
    EXPECT_EQ((*entries)[3].message, "Project: trail at /home/u/trail/");
    EXPECT_EQ((*entries)[3].timestamp, "1969-12-31T23:59:59.999+00:00");
    // The times 1.5, 18446744073709551615 and 9223372036854775807 are not turned into dates, so
    // these entries carry the time of reading.
    for (int i : {0, 1, 2}) EXPECT_TRUE(is_recent_time((*entries)[i].timestamp)) << (*entries)[i].timestamp;
    EXPECT_EQ((*entries)[2].message, "Project: unknown at /");
    EXPECT_EQ((*entries)[1].message, "Project: unknown at /a/..");
}

}  // namespace
}  // namespace sessalink::providers::opencode
