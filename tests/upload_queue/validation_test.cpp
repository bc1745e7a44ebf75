/*
 * Checks which session files validate_session_file lets through and the wording of its refusals.
 * The fixture allows the providers' session folders as roots and creates files of a chosen size in
 * a temporary home. A file that passes comes back with its size and resolved path. Refusals about
 * size or location name the resolved path, while those about '..', links or failed resolving name
 * the path as it was given.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "support/text_files.h"
#include "upload_queue/validation.h"
#include "watchers/provider_registry.h"

namespace sessalink {
namespace {

namespace fs = std::filesystem;

class ValidateSessionFile : public ::testing::Test {
protected:
    void SetUp() override { allow_session_folders(provider_session_folders()); }
    fs::path sized_file(const fs::path& relative, std::uintmax_t size) {
        fs::path path = home_.path() / relative;
        write_text_file(path, "");
        // Sets the length without writing the content, which keeps files around the 100 MiB limit
        // cheap to make.
        fs::resize_file(path, size);
        return path;
    }
    // Gives "passed" for an accepted file, so a missing refusal shows up as a text mismatch and
    // error() is never called on a success.
    std::string error_of(const fs::path& path) {
        auto validated = validate_session_file(path.string());
        return validated ? std::string("passed") : validated.error().to_string();
    }
    // The temporary folder may itself lie behind a link, so expected paths are brought to the same
    // canonical form as the reported ones.
    fs::path resolved(const fs::path& path) { return fs::canonical(path); }

    TempHome home_;
};

TEST_F(ValidateSessionFile, PassesFilesUnderAllowedRoots) {
    fs::path small = sized_file(".claude/projects/p/s.jsonl", 1024);
    auto validated = validate_session_file(small.string());
    ASSERT_TRUE(validated) << validated.error().to_string();
    EXPECT_EQ(validated->size, 1024u);
    EXPECT_EQ(validated->path, resolved(small));

    // The limit is inclusive: a file of exactly the maximum size passes.
    EXPECT_TRUE(validate_session_file(sized_file(".codex/exact.jsonl", max_session_file_bytes).string()));
    // Two dots inside a file name are not a '..' component.
    EXPECT_TRUE(validate_session_file(sized_file(".sessalink/sessions/x/s..backup.jsonl", 1).string()));
    EXPECT_TRUE(validate_session_file(sized_file(".local/share/opencode/storage/s.json", 1).string()));
}

TEST_F(ValidateSessionFile, RefusalsAndTheirMessages) {
    // One byte over the limit: 104857600 + 1 = 104857601.
    fs::path big = sized_file(".codex/big.jsonl", max_session_file_bytes + 1);
    EXPECT_EQ(error_of(big), "Validation error: File size (104857601 bytes) exceeds maximum allowed size "
                             "(104857600 bytes): " +
                                 resolved(big).string());

    fs::path documents = sized_file("Documents/s.jsonl", 10);
    EXPECT_EQ(error_of(documents),
              "Validation error: Path is outside allowed directories: " + resolved(documents).string());

    fs::path inside = sized_file(".claude/projects/p/s.jsonl", 1);
    fs::path link = home_.path() / ".claude" / "link.jsonl";
    // The link lies under an allowed root but its target does not, and the target decides.
    fs::create_symlink(documents, link);
    EXPECT_EQ(error_of(link), "Validation error: Path is outside allowed directories: " + resolved(documents).string());

    // Inside the data folder a link is not followed, even to another of its files.
    fs::path copy = sized_file(".sessalink/sessions/codex/p/s1.jsonl", 1);
    // Both links lead to s1.jsonl under sessions/codex/p, which is allowed in itself, so only the
    // rule about links can refuse them.
    fs::create_symlink(copy, copy.parent_path() / "s2.jsonl");
    fs::create_directory_symlink(copy.parent_path().parent_path(), home_.data_dir() / "sessions" / "gemini-code");
    for (const fs::path& through_link :
         {copy.parent_path() / "s2.jsonl", home_.data_dir() / "sessions" / "gemini-code" / "p" / "s1.jsonl"})
        EXPECT_EQ(error_of(through_link), "Validation error: Path leads through a symbolic link inside the data folder: " +
                                              through_link.string());

    // This would resolve to the existing s.jsonl; the '..' alone is enough to refuse it.
    std::string detour = (home_.path() / ".claude/projects/p/../p/s.jsonl").string();
    EXPECT_EQ(error_of(detour), "Validation error: Path contains '..' component: " + detour);
    // A backslash is an ordinary name character on POSIX, yet it counts as a separator when
    // looking for '..'.
    std::string backslash_detour = (home_.path() / ".claude\\..\\.claude/projects/p/s.jsonl").string();
    EXPECT_TRUE(error_of(backslash_detour).starts_with("Validation error: Path contains '..' component"));

    // Also outside the allowed roots, but the failure to resolve is reported first.
    fs::path missing = home_.path() / "Elsewhere" / "none.jsonl";
    EXPECT_EQ(error_of(missing),
              "Validation error: Failed to resolve path '" + missing.string() + "': No such file or directory");
    // A leading '~' is not expanded here.
    EXPECT_EQ(error_of("~/.claude/x.jsonl"),
              "Validation error: Failed to resolve path '~/.claude/x.jsonl': No such file or directory");
}

TEST_F(ValidateSessionFile, OpencodeRootFollowsLocalDataFolder) {
    fs::path file = sized_file(".local/share/opencode/s.json", 1);
    // Set after SetUp has handed over the roots, so the check must follow the variable's current
    // value.
    setenv("XDG_DATA_HOME", (home_.path() / "elsewhere").c_str(), 1);
    EXPECT_TRUE(error_of(file).starts_with("Validation error: Path is outside allowed directories"));
}

}  // namespace
}  // namespace sessalink
