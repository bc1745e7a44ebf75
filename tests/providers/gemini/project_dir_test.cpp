/*
 * Checks how a project's folder is recovered from its hash: a hash cannot be turned back, so the
 * leading parts of paths found in a session are hashed and compared with it. The tests go from
 * that ancestor search, through picking paths out of free text, to the resolver that works on a
 * session's messages, and end with the names shown for a project. The paths are plain strings
 * here; no folder is created for them.
 */
#include "providers/gemini/project_dir.h"

#include <gtest/gtest.h>

#include "platform/digest.h"

namespace sessalink::providers::gemini {
namespace {

std::string hash_of(std::string_view path) { return platform::sha256_hex(path); }

TEST(GeminiProjectDir, AncestorsAreLeadingPartsOfTheCandidateAsWritten) {
    struct Case {
        std::string candidate;
        std::string project;  // hashed; "" expects no match
        std::string found;
    };
    // The hash covers the exact text, so separators matter: `/home/user/proj/` matches with its
    // slash, or at `/home/user`, but not as `/home/user/proj`. A drive root such as `C:\` is
    // tried, while a lone `/` or `\` is not.
    const std::vector<Case> cases = {
        {"/home/user/proj/src/main.rs", "/home/user/proj", "/home/user/proj"},
        {"/home/user/proj/", "/home/user/proj/", "/home/user/proj/"},
        {"/home/user/proj/", "/home/user/proj", ""},
        {"/home/user/proj/", "/home/user", "/home/user"},
        {"/home//user/proj", "/home", "/home"},
        {"C:/Users/user/proj/a.ts", "C:/Users/user/proj", "C:/Users/user/proj"},
        {"C:/Users/user/proj/a.ts", "C:\\Users\\user\\proj", ""},
        {"C:\\dev\\a.txt", "C:\\", "C:\\"},
        {"/home/a", "/", ""},
        {"\\x\\a", "\\", ""},
        {"rel/dir/file", "rel", "rel"},
        {"rel", "", ""},
    };
    for (const Case& c : cases) {
        auto found = find_hash_matching_ancestor(c.candidate, hash_of(c.project));
        // value_or turns a missing match into the empty string that `found` uses for it.
        EXPECT_EQ(found.value_or(""), c.found) << c.candidate << " for " << c.project;
    }
    // A text that is no SHA-256 digest simply does not match; it is not an error.
    EXPECT_FALSE(path_matches_project_hash("/home/user/proj", "ABC"));
}

TEST(GeminiProjectDir, PathsInFreeText) {
    struct Case {
        std::string text;
        std::vector<std::string> paths;
    };
    // `/tmp/a` alone gives nothing, while `/var/log` is taken because its line also holds a drive
    // path. Words end at white space, including the no-break space (C2 A0) and the ideographic
    // space (E3 80 80). Punctuation such as the comma stays on the path, and a bare `C:\` is left
    // out.
    const std::vector<Case> cases = {
        {"Reading --- /home/user/proj/README.md now", {"/home/user/proj/README.md"}},
        {"see /home/user/x", {"/home/user/x"}},
        {"/tmp/a", {}},
        {"open C:\\dev\\proj\\a.txt and /var/log", {"C:\\dev\\proj\\a.txt", "/var/log"}},
        {"wrote /home/user/proj/file.txt, done", {"/home/user/proj/file.txt,"}},
        {"a\r\n/home/u/b\r\n\n  /Users/me/c\xC2\xA0/d\xE3\x80\x80x", {"/home/u/b", "/Users/me/c", "/d"}},
        {"x C:\\ C:\\a é:\\dev /home/", {"C:\\a", "é:\\dev", "/home/"}},
    };
    for (const Case& c : cases) EXPECT_EQ(extract_paths_from_text(c.text), c.paths) << c.text;
}

GeminiSession session_of(std::vector<GeminiMessage> messages) {
    GeminiSession session;
    session.messages = std::move(messages);
    return session;
}

// Builds a message with at most one tool call and one thought; without args, or with an empty
// thought, the field stays unset instead of holding an empty list. The thought's subject holds a
// path inside the project, so a resolver that searched subjects would fail the `subject alone`
// case.
GeminiMessage message(std::string content, std::optional<nlohmann::json> args = std::nullopt,
                      const std::string& thought = "") {
    GeminiMessage m;
    m.content = std::move(content);
    if (args) m.tool_calls = std::vector<ToolCall>{ToolCall{"c", "n", std::move(args), std::nullopt, std::nullopt}};
    if (!thought.empty()) m.thoughts = std::vector<Thought>{Thought{"subject /home/user/proj/x", thought, "t"}};
    return m;
}

TEST(GeminiProjectDir, ResolvesMessageByMessageThroughToolCallsThoughtsThenContent) {
    const std::string project = "/home/user/proj";
    const std::string hash = hash_of(project);
    struct Case {
        std::string what;
        GeminiSession session;
        std::optional<std::string> found;
    };
    // A path outside the project does not stop the search: `/elsewhere` in the list and
    // `/home/other/x` in a tool call are passed over, as is the number 1. Args count only as an
    // object; an array holding the very project path gives nothing.
    const std::vector<Case> cases = {
        {"absolute path argument",
         session_of({message("", nlohmann::json{{"absolute_path", project + "/src/main.rs"}})}), project},
        {"paths list", session_of({message("", nlohmann::json{{"paths", {1, "/elsewhere", project + "/a"}}})}), project},
        {"current tools' file_path", session_of({message("", nlohmann::json{{"file_path", project + "/notes.txt"}})}),
         project},
        {"args that are no object", session_of({message("", nlohmann::json::array({project}))}), std::nullopt},
        {"outside tool call, content inside",
         session_of({message("see " + project + "/README.md", nlohmann::json{{"path", "/home/other/x"}})}), project},
        {"thought description, not its subject", session_of({message("", std::nullopt, "read /home/user/proj/a")}),
         project},
        {"subject alone", session_of({message("", std::nullopt, "nothing")}), std::nullopt},
        {"earlier message wins",
         session_of({message("see /home/user/proj/a"), message("", nlohmann::json{{"path", "/home/user/proj2/b"}})}),
         project},
        {"no messages", session_of({}), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(resolve_gemini_project_dir(c.session, hash), c.found) << c.what;

    // The hash decides, not the position: `/home/user/proj/a` has no leading part that hashes like
    // `/home/user/proj2`, so the search goes on to the second message.
    auto earlier = session_of({message("see /home/user/proj/a"), message("see /home/user/proj2/b")});
    EXPECT_EQ(resolve_gemini_project_dir(earlier, hash_of("/home/user/proj2")), "/home/user/proj2");
}

TEST(GeminiProjectDir, ProjectNamesAndFallbacks) {
    // The name is the last part of the path, split at slashes and backslashes alike; a trailing
    // slash does not make it empty.
    EXPECT_EQ(project_name_from_path("/home/user/proj").value_or(""), "proj");
    EXPECT_EQ(project_name_from_path("/home/user/proj/").value_or(""), "proj");
    EXPECT_EQ(project_name_from_path("C:\\work\\shop").value_or(""), "shop");
    // Roots and the empty path have no last part, and `..` does not serve as a name, so these give
    // an error.
    for (const char* root : {"C:\\", "/", "/home/..", ""}) {
        auto name = project_name_from_path(root);
        ASSERT_FALSE(name) << root;
        EXPECT_EQ(name.error(), "Could not extract project name from path");
    }
    // Keeps the first eight characters, or all if there are fewer. They are not bytes: nine é of
    // two bytes each leave eight, where a cut after eight bytes would leave four.
    EXPECT_EQ(fallback_project_name("0123456789abcdef"), "gemini-01234567");
    EXPECT_EQ(fallback_project_name("proj"), "gemini-proj");
    EXPECT_EQ(fallback_project_name("ééééééééé"), "gemini-éééééééé");
}

}  // namespace
}  // namespace sessalink::providers::gemini
