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
        std::ofstream(script_) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << output_.string()
                               << ".tmp\"\nmv \"" << output_.string() << ".tmp\" \"" << output_.string() << "\"\n";
        fs::permissions(script_, fs::perms::owner_all);
        setenv("SESSALINK_OPENER", script_.c_str(), 1);
    }
    ~FakeLauncher() { unsetenv("SESSALINK_OPENER"); }

    // The launcher runs detached; its output appears once it has run.
    std::string arguments() const {
        for (int attempt = 0; attempt < 500 && !fs::exists(output_); ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(output_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool ran() const { return fs::exists(output_); }

private:
    TempDir dir_;
    fs::path script_ = dir_.path() / "opener";
    fs::path output_ = dir_.path() / "args";
};

TEST(OpenerTest, OpensOnlyWebAndMailUrls) {
    struct Case {
        const char* url;
        bool opened;
    };
    for (const Case& c : std::vector<Case>{{"https://example.com/a?b=c", true},
                                           {"HTTP://example.com", true},
                                           {"mailto:someone@example.com", true},
                                           {"file:///etc/passwd", false},
                                           {"javascript:alert(1)", false},
                                           {"/usr/bin/xterm", false},
                                           {"smb://host/share", false}}) {
        FakeLauncher launcher;
        auto opened = open_url(c.url);
        EXPECT_EQ(opened.has_value(), c.opened) << c.url;
        if (c.opened) {
            EXPECT_EQ(launcher.arguments(), std::string(c.url) + "\n");
        } else {
            EXPECT_EQ(opened.error().find("only http, https and mailto are allowed") != std::string::npos, true);
            EXPECT_FALSE(launcher.ran());
        }
    }
}

TEST(OpenerTest, FolderGoesAsOneFileUriAndAFileOpensItsParent) {
    TempDir dir;
    const fs::path folder = dir.path() / "a b; $(touch pwned) 'x'";
    fs::create_directories(folder);
    std::ofstream(folder / "notes.txt") << "x";
    for (const fs::path& target : {folder, folder / "notes.txt"}) {
        FakeLauncher launcher;
        ASSERT_TRUE(open_path(target));
        EXPECT_EQ(launcher.arguments(), file_uri(folder) + "\n") << target;
    }
    EXPECT_EQ(file_uri("/a b/c;d'e"), "file:///a%20b/c%3Bd%27e");
    EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
}

TEST(OpenerTest, MissingLauncherIsAnError) {
    setenv("SESSALINK_OPENER", "/nonexistent/opener", 1);
    EXPECT_FALSE(open_url("https://example.com"));
    unsetenv("SESSALINK_OPENER");
}

}  // namespace
}  // namespace sessalink::platform
