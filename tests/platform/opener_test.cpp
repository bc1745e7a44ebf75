/*
 * Checks what the opener passes to the external launcher, and what it refuses before a launcher
 * starts. A FakeLauncher script takes the launcher's place through the SESSALINK_OPENER
 * environment variable; a test then calls open_url or open_path and reads back the arguments that
 * the script wrote down. A refusal is checked from two sides: the error text, and the absence of
 * the script's output. The variable belongs to the whole process, so one FakeLauncher must be gone
 * before the next is made, which is why the loops build it inside their body.
 */
#include "platform/opener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/temp_home.h"

namespace sessalink::platform {
namespace {

namespace fs = std::filesystem;

// A stand-in for xdg-open that writes each argument it got on a line of its own.
class FakeLauncher {
public:
    FakeLauncher() {
        // The script writes to args.tmp and renames it with mv at the end, so the output file
        // appears complete or not at all, and a reader that polls for it can't see half the lines.
        // The unnamed stream closes at the end of this statement, which puts the script on disk
        // before it can be run.
        std::ofstream(script_) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << output_.string()
                               << ".tmp\"\nmv \"" << output_.string() << ".tmp\" \"" << output_.string() << "\"\n";
        fs::permissions(script_, fs::perms::owner_all);
        setenv("SESSALINK_OPENER", script_.c_str(), 1);
    }
    ~FakeLauncher() { unsetenv("SESSALINK_OPENER"); }

    // The launcher runs detached; its output appears once it has run.
    std::string arguments() const {
        // Waits at most 500 times 10 ms, about five seconds. If no output appears, the stream
        // below fails to open and the result is an empty string, so the caller's comparison fails
        // and the test doesn't hang.
        for (int attempt = 0; attempt < 500 && !fs::exists(output_); ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(output_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Looks once, without the wait that arguments() has.
    bool ran() const { return fs::exists(output_); }

private:
    // Must stay first: script_ and output_ are built from dir_.path(), and members are initialised
    // in the order of their declaration.
    TempDir dir_;
    fs::path script_ = dir_.path() / "opener";
    fs::path output_ = dir_.path() / "args";
};

TEST(OpenerTest, OpensOnlyWebAndMailUrls) {
    const std::string scheme_error = "only http, https and mailto are allowed";
    struct Case {
        std::string url;
        std::string error;  // a part of the refusal; empty when the URL opens
    };
    // The last URL needs its explicit length because of the NUL inside it: 20 bytes up to the
    // slash, the NUL, then two more make 23. Without the length the string would end at the NUL
    // and be an ordinary URL.
    for (const Case& c : std::vector<Case>{{"https://example.com/a?b=c", ""},
                                           {"HTTP://example.com", ""},
                                           {"mailto:someone@example.com", ""},
                                           {"file:///etc/passwd", scheme_error},
                                           {"javascript:alert(1)", scheme_error},
                                           {"/usr/bin/xterm", scheme_error},
                                           {"smb://host/share", scheme_error},
                                           {std::string("https://example.com/\0/x", 23), "holds a NUL character"}}) {
        FakeLauncher launcher;
        auto opened = open_url(c.url);
        EXPECT_EQ(opened.has_value(), c.error.empty()) << c.url;
        if (opened) {
            // Compared with the URL as given, so the upper-case HTTP has to arrive unchanged, as a
            // single argument.
            EXPECT_EQ(launcher.arguments(), c.url + "\n");
        } else {
            EXPECT_NE(opened.error().find(c.error), std::string::npos) << opened.error();
            EXPECT_FALSE(launcher.ran());
        }
    }
}

TEST(OpenerTest, RelativeAndMissingPathsAreRefusedBeforeAnythingStarts) {
    TempDir dir;
    struct Case {
        fs::path path;
        std::string error;
    };
    // The message repeats the path as given: "./a/../b" isn't normalised first, and an empty path
    // counts as relative, which leaves nothing after the colon.
    const std::vector<Case> cases{
        {"notes", "Refusing to open a relative path: notes"},
        {"./a/../b", "Refusing to open a relative path: ./a/../b"},
        {"", "Refusing to open a relative path: "},
        {dir.path() / "gone", "No such folder: " + (dir.path() / "gone").string()},
        {dir.path() / "gone" / "notes.txt", "No such folder: " + (dir.path() / "gone" / "notes.txt").string()},
    };
    for (const auto& c : cases) {
        FakeLauncher launcher;
        auto opened = open_path(c.path);
        ASSERT_FALSE(opened) << c.path;
        EXPECT_EQ(opened.error(), c.error);
        EXPECT_FALSE(launcher.ran());
    }
}

TEST(OpenerTest, FolderGoesAsOneFileUriAndAFileOpensItsParent) {
    TempDir dir;
    // A shell would split this name at the space and the semicolon and run the part in $( ), so it
    // shows whether the name arrives as one plain argument.
    const fs::path folder = dir.path() / "a b; $(touch pwned) 'x'";
    fs::create_directories(folder);
    std::ofstream(folder / "notes.txt") << "x";
    for (const fs::path& target : {folder, folder / "notes.txt"}) {
        FakeLauncher launcher;
        ASSERT_TRUE(open_path(target));
        EXPECT_EQ(launcher.arguments(), file_uri(folder) + "\n") << target;
    }
    // The slashes stay, while the space becomes %20, the semicolon %3B and the quote %27.
    EXPECT_EQ(file_uri("/a b/c;d'e"), "file:///a%20b/c%3Bd%27e");
    EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
}

TEST(OpenerTest, MissingLauncherIsAnError) {
    // The URL itself is acceptable, so the error can only come from failing to start the launcher.
    setenv("SESSALINK_OPENER", "/nonexistent/opener", 1);
    EXPECT_FALSE(open_url("https://example.com"));
    unsetenv("SESSALINK_OPENER");
}

}  // namespace
}  // namespace sessalink::platform
