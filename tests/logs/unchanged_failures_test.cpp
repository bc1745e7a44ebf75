/*
 * Runs one UnchangedFailures through a sequence of failures and file changes, where each expected
 * answer depends on what the earlier steps recorded.
 */
#include "logs/unchanged_failures.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink {
namespace {

TEST(UnchangedFailures, AFailureIsReportedOncePerVersionOfItsFile) {
    const TempDir folder;
    const auto file = folder.path() / "store.db";
    write_text_file(file, "broken");
    UnchangedFailures reported;
    struct Step {
        const char* change;  // written to the file first, when set
        const char* failure;
        bool reported;
    };
    // A different failure text counts as new, and a changed file makes old texts new again: "bad
    // footer" is reported once before the rewrite and once after. The longer contents also change
    // the file's size.
    const Step steps[] = {
        {nullptr, "bad header", true}, {nullptr, "bad header", false},
        {nullptr, "bad footer", true}, {"broken again, and longer", "bad header", true},
        {nullptr, "bad footer", true}, {nullptr, "bad footer", false},
    };
    for (const Step& step : steps) {
        if (step.change) write_text_file(file, step.change);
        EXPECT_EQ(reported.first_report(file, step.failure), step.reported) << step.failure;
    }
    reported.forget(file.string());
    EXPECT_TRUE(reported.first_report(file, "bad footer"));
    // A missing file is remembered too, so its failure is reported just once.
    EXPECT_TRUE(reported.first_report(folder.path() / "missing", "bad footer"));
    EXPECT_FALSE(reported.first_report(folder.path() / "missing", "bad footer"));
}

}  // namespace
}  // namespace sessalink
