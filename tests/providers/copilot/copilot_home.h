/*
 * Builds a throwaway home folder with a Copilot CLI layout and reads back what the provider
 * logged, so that tests work on real files. Constructing a CopilotHome creates the project and an
 * empty session-state folder, but no settings file. A test then writes one through trust or
 * trust_project, saves the text from events as a session file, and compares the cached result with
 * copy_of.
 */
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "logs/log_entry.h"
#include "logs/logging.h"

#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink::testing {

// The provider's log as "LEVEL message" lines.
inline std::vector<std::string> logged_lines() {
    std::vector<std::string> lines;
    // A log that cannot be read gives an empty list, not an error.
    auto entries = read_provider_logs("github-copilot");
    if (!entries) return lines;
    for (const LogEntry& entry : *entries) lines.push_back(entry.level + " " + entry.message);
    return lines;
}

// A temporary home with Copilot CLI's folder, its session-state folder and a project "shop"
// that the settings file may trust.
struct CopilotHome {
    CopilotHome() {
        write_text_file(project / "package.json", R"({"name": "shop"})");
        std::filesystem::create_directories(session_state);
    }

    // The argument is pasted in as raw JSON, so callers pass a complete value such as `["/w/a",
    // "/w/b"]` or `[]`.
    void trust(std::string_view folders_json) const {
        write_text_file(copilot / "config.json", R"({"trusted_folders": )" + std::string(folders_json) + "}");
    }
    void trust_project() const { trust("[\"" + project.string() + "\"]"); }

    // A session that starts, runs `cat <project>/README.md` and is aborted.
    std::string events(std::string_view session_id = "s-1") const {
        // The first event is at 10:00:00 and the last at 10:00:05.5, which gives the 5500 ms that
        // tests expect. The project path appears only in the tool command.
        return R"({"id":"e1","timestamp":"2025-01-01T10:00:00Z","type":"session.start","data":{"sessionId":")" +
               std::string(session_id) +
               R"(","version":1,"producer":"copilot-agent","copilotVersion":"1.0.0","startTime":"2025-01-01T10:00:00Z"}})"
               "\n"
               R"({"id":"e2","timestamp":"2025-01-01T10:00:01Z","type":"user.message","data":{"content":"show the readme"}})"
               "\n"
               R"({"id":"e3","timestamp":"2025-01-01T10:00:02Z","type":"tool.execution_start","data":{"toolCallId":"c1","toolName":"bash","arguments":{"command":"cat )" +
               project.string() +
               R"(/README.md"}}})"
               "\n"
               R"({"id":"e4","timestamp":"2025-01-01T10:00:03Z","type":"tool.execution_complete","data":{"toolCallId":"c1","result":{"content":"# shop"}}})"
               "\n"
               R"({"id":"e5","timestamp":"2025-01-01T10:00:05.5Z","type":"abort","data":null})"
               "\n";
    }

    // Only builds the path and does not look at the disk, so tests can also use it to check that a
    // copy is gone.
    std::filesystem::path copy_of(std::string_view session_id, std::string_view project_folder = "shop") const {
        return home.data_dir() / "sessions" / "github-copilot" / project_folder / (std::string(session_id) + ".jsonl");
    }

    // Members are initialised in the order they are declared, so home must stay first: project and
    // copilot are built from it, and session_state from copilot.
    TempHome home;
    std::filesystem::path project = home.path() / "work" / "shop";
    std::filesystem::path copilot = home.path() / ".copilot";
    std::filesystem::path session_state = copilot / "session-state";
};

}  // namespace sessalink::testing
