/*
 * Checks which strings check_path_component accepts as a single name within a folder, and how it
 * words a refusal. The second argument is a label that the message repeats after "Invalid".
 */
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "platform/path_component.h"

namespace sessalink::platform {
namespace {

TEST(PathComponent, AcceptsOrdinaryNames) {
    // 255 bytes is the longest length accepted here, and 256 is refused below. Three dots are an
    // ordinary name, unlike one or two.
    for (const std::string& name :
         std::initializer_list<std::string>{"s1", "demo-app", "a.b", "...", "名前", std::string(255, 'a'), ".hidden"}) {
        EXPECT_TRUE(check_path_component(name, "session id")) << name;
    }
}

TEST(PathComponent, RefusesNamesThatLeaveTheFolder) {
    // The name with a NUL is given its length of 3; built from the pointer alone it would be just
    // "a".
    for (const std::string& name :
         std::initializer_list<std::string>{"", ".", "..", "../x", "a/b", "a\\b", std::string("a\0b", 3), "tab\there",
                                            "line\n", "del\x7f", std::string(256, 'a')}) {
        auto checked = check_path_component(name, "session id");
        ASSERT_FALSE(checked) << name;
        EXPECT_TRUE(checked.error().starts_with("Invalid session id")) << checked.error();
    }
}

TEST(PathComponent, MessageShowsControlCharactersEscaped) {
    auto checked = check_path_component("a\nb", "project name");
    ASSERT_FALSE(checked);
    // The newline comes out as the four characters \x0a; the b after them is the name's own last
    // letter.
    EXPECT_EQ(checked.error(),
              "Invalid project name \"a\\x0ab\": must not contain path separators or control characters");
}

}  // namespace
}  // namespace sessalink::platform
