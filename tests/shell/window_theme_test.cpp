/*
 * Tests how the window theme is kept in a small file between starts. One part reads files of
 * various contents and kinds and expects a theme only for an exact name. The rest goes through
 * RememberedTheme, which takes its theme from the file when it is made and writes the file when a
 * different one is remembered.
 */
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "shell/window_theme.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink::shell {
namespace {

namespace fs = std::filesystem;

TEST(RememberedWindowTheme, OnlyAThemesNameInARegularFileIsATheme) {
    const TempDir folder;
    const fs::path file = folder.path() / "window-theme";
    EXPECT_EQ(read_window_theme(file), std::nullopt) << "missing";

    struct Case {
        std::string text;
        std::optional<WindowTheme> theme;
    };
    // The whole text must match, case included, with nothing after it. The explicit length 5 keeps
    // the NUL byte, which a plain C string would lose.
    const Case cases[] = {
        {"dark", WindowTheme::dark},
        {"light", WindowTheme::light},
        {"", std::nullopt},
        {"system", std::nullopt},
        {"Dark", std::nullopt},
        {"dark\n", std::nullopt},
        {std::string("dark\0", 5), std::nullopt},
        {std::string(100, 'x'), std::nullopt},
    };
    for (const Case& c : cases) {
        write_text_file(file, c.text);
        EXPECT_EQ(read_window_theme(file), c.theme) << '"' << c.text << '"';
    }

    fs::remove(file);
    // A plain blocking open of a FIFO for reading waits for a writer, and there is none here, so a
    // reader without a guard would hang the test.
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(read_window_theme(file), std::nullopt) << "a FIFO";
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_EQ(read_window_theme(file), std::nullopt) << "a folder";
}

TEST(RememberedWindowTheme, TheNextStartFindsTheLastChosenTheme) {
    const TempHome home;
    const fs::path file = home.path() / ".local/share/com.sessalink.desktop/window-theme";
    EXPECT_EQ(RememberedTheme::of_app("com.sessalink.desktop").theme(), std::nullopt);

    RememberedTheme first = RememberedTheme::of_app("com.sessalink.desktop");
    ASSERT_TRUE(first.remember(WindowTheme::dark));
    EXPECT_EQ(first.theme(), WindowTheme::dark);
    EXPECT_EQ(read_text_file(file), "dark");
    // A new object has only the file to go by, just as the next start of the application does.
    EXPECT_EQ(RememberedTheme::of_app("com.sessalink.desktop").theme(), WindowTheme::dark);

    ASSERT_TRUE(first.remember(WindowTheme::light));
    EXPECT_EQ(RememberedTheme::of_app("com.sessalink.desktop").theme(), WindowTheme::light);
}

TEST(RememberedWindowTheme, TheSameThemeAgainLeavesTheFileAlone) {
    const TempDir folder;
    const fs::path file = folder.path() / "window-theme";
    write_text_file(file, "dark");
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);

    RememberedTheme theme(file);
    ASSERT_TRUE(theme.remember(WindowTheme::dark));
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "an atomic replacement is a new file";
}

TEST(RememberedWindowTheme, AFailedWriteIsReportedAndNotRemembered) {
    const TempDir folder;
    const fs::path file = folder.path() / "window-theme";
    // A folder at the file's path makes the write fail, since a file cannot replace a directory.
    fs::create_directory(file);
    RememberedTheme theme(file);
    EXPECT_FALSE(theme.remember(WindowTheme::dark));
    EXPECT_EQ(theme.theme(), std::nullopt);
}

}  // namespace
}  // namespace sessalink::shell
