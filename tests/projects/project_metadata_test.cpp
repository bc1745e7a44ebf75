/*
 * Builds small project folders in temporary directories and checks the name, type and remote
 * address that extract_project_metadata finds there. A manifest without a usable name passes the
 * search on to another one, and the folder's own name with type "generic" is the last resort. The
 * remote comes from .git/config, independently of the manifests. The GitRemote fixture lays down a
 * minimal configuration, which its tests extend or replace before they read the result through
 * remote(). Address rewriting is also tested directly, through normalize_git_remote.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "projects/project_metadata.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink {
namespace {

namespace fs = std::filesystem;

struct File {
    std::string name, text;
};

struct NameCase {
    std::string label;
    std::vector<File> files;
    std::string expected_name, expected_type;
};

// The folder is named "folder-name", so a "generic" result shows the last source was used.
TEST(ProjectMetadata, NameAndTypeFromFirstManifestThatNamesTheProject) {
    // Cargo.toml is read by lines: the first one beginning with `name` wins in whatever table, so
    // `namespace = "ns"` gives "ns". In pyproject.toml only [project] and [tool.poetry] count. A
    // value runs to the next equals sign and loses its quotes, so `"a=b"` gives "a". From go.mod
    // the last path segment is taken: "example.com/org/svc" gives "svc".
    const std::vector<NameCase> cases{
        {"package.json wins over Cargo.toml",
         {{"package.json", R"({"name":"web"})"}, {"Cargo.toml", "[package]\nname = \"crate\"\n"}},
         "web",
         "nodejs"},
        {"scoped npm name kept whole", {{"package.json", R"({"name":"@acme/tool"})"}}, "@acme/tool", "nodejs"},
        {"npm name keeps its blanks", {{"package.json", R"({"name":" a b "})"}}, " a b ", "nodejs"},
        {"broken package.json passes on",
         {{"package.json", "{not json"}, {"Cargo.toml", "[package]\nname = 'crate'\n"}},
         "crate",
         "rust"},
        {"numeric npm name passes on",
         {{"package.json", R"({"name":5})"}, {"Cargo.toml", "[package]\nname=\"crate\"\n"}},
         "crate",
         "rust"},
        {"package.json without name passes on", {{"package.json", R"({"version":"1"})"}, {"go.mod", "module x\n"}}, "x", "go"},
        {"Cargo name with blanks everywhere", {{"Cargo.toml", "[package]\n  name   =   \"crate\"  \n"}}, "crate", "rust"},
        {"Cargo package name, not a dependency's",
         {{"Cargo.toml", "[dependencies.serde]\nversion = \"1\"\n\n[package]\nname = \"mine\"\n"}},
         "mine",
         "rust"},
        {"Cargo name holding an equals sign: cut at it", {{"Cargo.toml", "[package]\nname = \"a=b\"\n"}}, "a", "rust"},
        {"Cargo: the first name line anywhere, a dependency's too",
         {{"Cargo.toml", "[dependencies.foo]\nname=\"dep\"\n[package]\nname = \"mine\"\n"}},
         "dep",
         "rust"},
        {"Cargo: a key that merely begins with name",
         {{"Cargo.toml", "[package]\nnamespace = \"ns\"\nname = \"mine\"\n"}},
         "ns",
         "rust"},
        {"pyproject: the first name section decides",
         {{"pyproject.toml", "[tool.poetry]\nname = \"poetry-app\"\n[project]\nname = \"py-app\"\n"}},
         "poetry-app",
         "python"},
        {"pyproject [project]", {{"pyproject.toml", "[project]\nname = \"py-app\"\n"}}, "py-app", "python"},
        {"pyproject [tool.poetry]", {{"pyproject.toml", "[tool.poetry]\nname = \"poetry-app\"\n"}}, "poetry-app", "python"},
        {"pyproject other tool passes on to go.mod",
         {{"pyproject.toml", "[tool.black]\nname = \"nope\"\n"}, {"go.mod", "module example.com/org/svc\n\ngo 1.21\n"}},
         "svc",
         "go"},
        {"Cargo that is not TOML: the first name line",
         {{"Cargo.toml", "[package]\nname = \"crate\"\nversion = 1.2.3\n"}},
         "crate",
         "rust"},
        {"Cargo with a repeated key: quotes stripped, cut at the next equals sign",
         {{"Cargo.toml", "[package]\nname = \"'dup'\"\nname = \"a=b\"\n"}},
         "dup",
         "rust"},
        {"pyproject that is not TOML: inside its name section only",
         {{"pyproject.toml", "name = \"top\"\n[tool.black]\nname = \"nope\"\n[project]\nversion = 1.2.3\nname = \"py\"\n"}},
         "py",
         "python"},
        {"go.mod without slash", {{"go.mod", "// comment\nmodule   tool  \n"}}, "tool", "go"},
        {"windows line ends", {{"go.mod", "module a/b\r\n"}}, "b", "go"},
        {"no manifest", {}, "folder-name", "generic"},
    };
    for (const NameCase& c : cases) {
        // A new directory for each case keeps one case's manifests from being found by the next.
        TempDir dir;
        fs::path cwd = dir.path() / "folder-name";
        fs::create_directories(cwd);
        for (const File& file : c.files) write_text_file(cwd / file.name, file.text);
        auto metadata = extract_project_metadata(cwd.string());
        // Asserted because the lines below dereference metadata; a failure here ends the whole
        // loop, while the EXPECT lines let the other cases run.
        ASSERT_TRUE(metadata) << c.label << ": " << metadata.error();
        EXPECT_EQ(metadata->project_name, c.expected_name) << c.label;
        EXPECT_EQ(metadata->project_type, c.expected_type) << c.label;
        EXPECT_EQ(metadata->cwd, cwd.string()) << c.label;
        // These folders have no .git, so no remote may be reported.
        EXPECT_FALSE(metadata->git_remote_url) << c.label;
    }
}

// A declared name that cannot name the project's folder is no name, as a name of the wrong type.
TEST(ProjectMetadata, ANameThatCannotNameAFolderTakesTheFoldersOwn) {
    // 300 characters exceed the 255 bytes that common file systems allow for one name. The doubled
    // backslashes leave the escape for the JSON parser to decode, so the declared names really
    // contain a NUL and a line feed.
    for (const std::string& name : {std::string(300, 'a'), std::string("."), std::string(".."), std::string(""),
                                    std::string("::"), std::string("a\\u0000b"), std::string("a\\nb")}) {
        TempDir dir;
        const fs::path cwd = dir.path() / "folder-name";
        // The name is pasted in unescaped, so each entry above must already be valid inside a JSON
        // string. The folder does not exist yet: write_text_file is relied on to create it.
        write_text_file(cwd / "package.json", R"({"name":")" + name + R"("})");
        auto metadata = extract_project_metadata(cwd.string());
        ASSERT_TRUE(metadata) << name << ": " << metadata.error();
        EXPECT_EQ(metadata->project_name, "folder-name") << name;
        // The type falls back together with the name, so a package.json with an unusable name does
        // not make the project "nodejs".
        EXPECT_EQ(metadata->project_type, "generic") << name;
    }
}

// A manifest that is no small regular file is passed over without being read to its end.
TEST(ProjectMetadata, OnlySmallRegularManifestsAreRead) {
    // The blanks alone fill 1 MiB and the rest goes beyond it. The text is still valid JSON with a
    // good name, so only its size can rule it out.
    const std::string over_a_mebibyte = R"({"name":"huge")" + std::string(1024 * 1024, ' ') + "}";
    // Opening a FIFO without a writer blocks, and /dev/zero never ends, so a plain read of either
    // would hang the test. The ASSERT_EQ inside the lambda leaves only the lambda, not the test.
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> cases{
        {"package.json over 1 MiB", [&](const fs::path& cwd) { write_text_file(cwd / "package.json", over_a_mebibyte); }},
        {"FIFO package.json", [](const fs::path& cwd) { ASSERT_EQ(::mkfifo((cwd / "package.json").c_str(), 0644), 0); }},
        {"package.json linked to /dev/zero",
         [](const fs::path& cwd) { fs::create_symlink("/dev/zero", cwd / "package.json"); }},
        {"Cargo.toml linked to /dev/zero",
         [](const fs::path& cwd) { fs::create_symlink("/dev/zero", cwd / "Cargo.toml"); }},
    };
    for (const auto& [label, make] : cases) {
        TempDir dir;
        const fs::path cwd = dir.path() / "folder-name";
        // Needed before make(), as neither mkfifo nor create_symlink creates parent folders.
        fs::create_directories(cwd);
        make(cwd);
        // Getting "fallback" proves that the bad manifest was skipped and that the search went on
        // to the next one.
        write_text_file(cwd / "go.mod", "module example.com/fallback\n");
        auto metadata = extract_project_metadata(cwd.string());
        ASSERT_TRUE(metadata) << label << ": " << metadata.error();
        EXPECT_EQ(metadata->project_name, "fallback") << label;
    }
}

// A missing path and a path to a file have separate messages that repeat the path as given. "/"
// exists and is a folder, but has no last part to serve as a name.
TEST(ProjectMetadata, FolderErrors) {
    TempDir dir;
    write_text_file(dir.path() / "file.txt", "x");
    std::string missing = (dir.path() / "missing").string();
    std::string file = (dir.path() / "file.txt").string();
    EXPECT_EQ(extract_project_metadata(missing).error(), "Directory does not exist: " + missing);
    EXPECT_EQ(extract_project_metadata(file).error(), "Path is not a directory: " + file);
    EXPECT_EQ(extract_project_metadata("/").error(), "Invalid directory name");
    // The name is taken from the text as given, "." steps skipped.
    EXPECT_EQ(extract_project_metadata(dir.path().string() + "/.").value().project_name, dir.path().filename());
}

class GitRemote : public ::testing::Test {
protected:
    void SetUp() override {
        cwd_ = dir_.path() / "repo";
        write_text_file(cwd_ / ".git" / "config", "[core]\n\tbare = false\n");
    }

    // Rewrites the file with the text added at its end. Earlier sections stay, so configurations
    // build up over several calls within a test.
    void append_config(const std::string& text) {
        std::string config = read_text_file(cwd_ / ".git" / "config");
        write_text_file(cwd_ / ".git" / "config", config + text);
    }

    // Runs the whole extraction again on each call, so a test can change the configuration between
    // two calls and see the effect.
    std::optional<std::string> remote() { return extract_project_metadata(cwd_.string()).value().git_remote_url; }

    TempDir dir_;
    fs::path cwd_;
};

TEST_F(GitRemote, OriginUrlNormalised) {
    // "upstream" comes first, which shows that the remote is chosen by its name and not by its
    // position.
    append_config("[remote \"upstream\"]\n\turl = git@github.com:other/fork.git\n"
                  "[remote \"origin\"]\n\turl = git@github.com:acme/tool.git\n");
    EXPECT_EQ(remote(), "https://github.com/acme/tool.git");
}

TEST_F(GitRemote, OriginSectionRules) {
    append_config("[remote \"origin\"]\n\tfetch = +refs/heads/*:refs/remotes/origin/*\n"
                  "[remote \"upstream\"]\n\turl = https://example.com/upstream.git\n");
    EXPECT_EQ(remote(), std::nullopt);  // an origin without url gives none, not another remote's

    // The file now has two origin sections. The first has no url and the second starts with an
    // empty one; both are passed over until the ssh address is found. Single quotes around the
    // remote's name are accepted too.
    append_config("[remote 'origin']\n\turl =\n\turl = ssh://git@github.com/acme/tool\n");
    EXPECT_EQ(remote(), "https://github.com/acme/tool");

    // Cut at the next "=", as every key's value is.
    write_text_file(cwd_ / ".git" / "config", "[remote \"origin\"]\n  url = https://example.com/a?ref=main\n");
    EXPECT_EQ(remote(), "https://example.com/a?ref");
}

TEST_F(GitRemote, GitFileInsteadOfFolderGivesNone) {
    // The folder has to go first, because a file cannot be written under the name of an existing
    // folder.
    std::filesystem::remove_all(cwd_ / ".git");
    write_text_file(cwd_ / ".git", "gitdir: /elsewhere/.git/worktrees/repo\n");
    EXPECT_EQ(remote(), std::nullopt);
}

TEST_F(GitRemote, OversizedConfigGivesNoneButNameStands) {
    append_config("[remote \"origin\"]\n\turl = https://example.com/a.git\n");
    std::string config = read_text_file(cwd_ / ".git" / "config");
    // Pads the file past 1 MiB with a single comment line, so the configuration stays valid. The
    // origin section lies near the start, so getting no address shows that the file is refused as
    // a whole and not read up to the limit.
    config += "#" + std::string(1024 * 1024 - config.size(), 'x');  // 1 MiB + 1 byte with the line feed
    config += "\n";
    write_text_file(cwd_ / ".git" / "config", config);
    auto metadata = extract_project_metadata(cwd_.string());
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->project_name, "repo");
    EXPECT_EQ(metadata->git_remote_url, std::nullopt);
}

TEST_F(GitRemote, SubfolderDoesNotTakeParentRemote) {
    append_config("[remote \"origin\"]\n\turl = https://example.com/a.git\n");
    fs::create_directories(cwd_ / "sub");
    // "sub" has no .git of its own, and the search does not climb to the parent. The check after
    // this one shows that the parent's address is readable, so the empty result is not due to the
    // configuration.
    EXPECT_EQ(extract_project_metadata((cwd_ / "sub").string()).value().git_remote_url, std::nullopt);
    EXPECT_EQ(remote(), "https://example.com/a.git");
}

TEST(NormalizeGitRemote, GithubSshFormsBecomeHttps) {
    struct Case {
        std::string in, out;
    };
    for (const Case& c : {
             Case{"git@github.com:acme/tool.git", "https://github.com/acme/tool.git"},
             Case{"ssh://git@github.com/acme/tool", "https://github.com/acme/tool"},
             Case{"https://gitlab.com/acme/tool.git", "https://gitlab.com/acme/tool.git"},
             Case{"git@gitlab.com:acme/tool.git", "git@gitlab.com:acme/tool.git"},
             Case{"ssh://git@github.com:22/acme/tool", "ssh://git@github.com:22/acme/tool"},
             Case{"deploy@github.com:acme/tool", "deploy@github.com:acme/tool"},
             Case{"Git@GitHub.com:acme/tool", "Git@GitHub.com:acme/tool"},
             Case{"/srv/git/tool.git", "/srv/git/tool.git"},
         }) {
        EXPECT_EQ(normalize_git_remote(c.in), c.out) << c.in;
    }
}

}  // namespace
}  // namespace sessalink
