/*
 * Checks with a table of JSON Lines texts that extract_cwd_from_jsonl returns the first text `cwd`
 * outside a snapshot record, within the first fifty lines that are not blank.
 */
#include "projects/cwd.h"

#include <gtest/gtest.h>

#include <string>

namespace sessalink {
namespace {

TEST(ExtractCwdFromJsonl, FindsTheFirstUsableWorkingDirectory) {
    // Sixty blank lines would use up the limit of fifty if they counted.
    const std::string blanks(60, '\n');
    std::string fifty_without;
    for (int i = 0; i < 50; ++i) fifty_without += "{\"type\":\"user\"}\n";
    struct Case {
        std::string name;
        std::string text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"snapshot skipped",
         "{\"type\":\"file-history-snapshot\",\"cwd\":\"/snap\"}\n{\"type\":\"user\",\"cwd\":\"/real\"}", "/real"},
        {"null values", "{\"cwd\":null}\n{\"cwd\":null}", std::nullopt},
        {"blank lines do not count", blanks + " \t\r\n\xC2\xA0\n{\"cwd\":\"/far\"}\r\n", "/far"},
        {"unparsable lines skipped", "not json\n{\"cwd\":5}\n[1]\n{\"cwd\":\"/ok\"}", "/ok"},
        {"only the first fifty lines", fifty_without + "{\"cwd\":\"/late\"}", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_cwd_from_jsonl(c.text), c.expected) << c.name;
}

}  // namespace
}  // namespace sessalink
