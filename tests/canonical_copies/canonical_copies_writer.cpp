// Writes the canonical copies that the native converters make of the real assistant sessions and
// of a small generated Claude Code corpus into one folder of the build tree, where the page's
// tests read them with its validator, parser and metrics:
//   <folder>/real/<provider>/<scenario>/<session>.jsonl
//   <folder>/corpus/claude-code/<session>.jsonl
// The folder is SESSALINK_CANONICAL_COPIES, else canonical-copies in the build tree.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "providers/claude/session_converter.h"
#include "providers/codex/scanner.h"
#include "providers/copilot/scanner.h"
#include "providers/gemini/scanner.h"
#include "providers/opencode/scanner.h"
#include "support/real_scenarios.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink {
namespace {
namespace fs = std::filesystem;

// Converts every session found under an assistant's home; gives the canonical copies written.
using HomeConverter = std::function<std::vector<fs::path>(const fs::path& home)>;

// `cwd`, when given, names the working folder of every session (the generated corpus names
// folders that do not exist here).
std::vector<fs::path> convert_claude_home(const fs::path& home, const std::optional<std::string>& cwd = std::nullopt) {
    std::vector<fs::path> copies;
    for (const auto& project : fs::directory_iterator(home / ".claude" / "projects")) {
        if (!project.is_directory()) continue;
        for (const auto& file : fs::directory_iterator(project.path())) {
            const std::string name = file.path().filename().string();
            if (!name.ends_with(".jsonl") || name.starts_with("agent-")) continue;
            auto copy = providers::claude::convert_claude_session(file.path(), file.path().stem().string(), cwd);
            EXPECT_TRUE(copy) << file.path() << ": " << (copy ? "" : copy.error().message);
            if (copy) copies.push_back(*copy);
        }
    }
    return copies;
}

// The copies a provider's historical scan wrote.
template <typename Scan>
HomeConverter scanned(std::string_view folder, Scan scan) {
    return [folder, scan](const fs::path& home) {
        std::vector<fs::path> copies;
        auto sessions = scan(home / folder, std::nullopt);
        EXPECT_TRUE(sessions) << (sessions ? "" : sessions.error());
        if (sessions)
            for (const auto& session : *sessions) copies.push_back(session.file_path);
        return copies;
    };
}

const std::vector<std::pair<std::string_view, HomeConverter>>& converters() {
    static const std::vector<std::pair<std::string_view, HomeConverter>> table = {
        {"claude-code", [](const fs::path& home) { return convert_claude_home(home); }},
        {"codex", scanned(".codex", providers::codex::scan_codex_sessions)},
        {"github-copilot", scanned(".copilot", providers::copilot::scan_copilot_sessions)},
        {"gemini-code", scanned(".gemini", providers::gemini::scan_gemini_sessions)},
        {"opencode", scanned(".local/share/opencode", providers::opencode::scan_opencode_sessions)},
    };
    return table;
}

fs::path output_folder() {
    const char* folder = std::getenv("SESSALINK_CANONICAL_COPIES");
    return folder ? fs::path(folder) : fs::path(SESSALINK_BINARY_DIR) / "canonical-copies";
}

void keep(const std::vector<fs::path>& copies, const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const fs::path& copy : copies) fs::copy_file(copy, folder / copy.filename());
}

TEST(CanonicalCopiesWriter, OfEveryRealScenario) {
    const fs::path out = output_folder() / "real";
    fs::remove_all(out);
    for (const auto& [provider, convert] : converters()) {
        const fs::path scenarios = real_scenarios_folder(provider);
        SKIP_WITHOUT_REAL_FIXTURES(scenarios);
        SCOPED_TRACE(provider);
        std::size_t written = 0;  // a scenario may hold no session this version reads
        for (const auto& scenario : fs::directory_iterator(scenarios)) {
            SCOPED_TRACE(scenario.path().string());
            TempHome home;
            install_real_scenario(scenario.path(), home.path());
            const auto copies = convert(home.path());
            written += copies.size();
            keep(copies, out / provider / scenario.path().filename());
        }
        EXPECT_GT(written, 0u);
    }
}

TEST(CanonicalCopiesWriter, OfAGeneratedClaudeCorpus) {
    const fs::path generator = fs::path(SESSALINK_SHARED_DIR) / "bench" / "claude_corpus.py";
    if (!fs::exists(generator)) GTEST_SKIP() << "no corpus generator at " << generator;
    TempHome home;
    const std::string command = fmt::format(
        "python3 '{}' --home '{}' --projects 2 --small 4 --large 0 --huge-mb 0 >/dev/null", generator.string(),
        home.path().string());
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const fs::path project = home.path() / "corpus-project";
    write_text_file(project / "package.json", R"({"name": "corpus"})");
    const auto copies = convert_claude_home(home.path(), project.string());
    EXPECT_EQ(copies.size(), 4u);
    keep(copies, output_folder() / "corpus" / "claude-code");
}

}  // namespace
}  // namespace sessalink
