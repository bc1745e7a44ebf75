/*
 * Answers the page's requests for a session's git diff, its context files and its Claude files.
 * Each handler takes the folder from the call's arguments, passes it to the matching function in
 * project_files, and turns the result into JSON. An error is returned as it came, with no text
 * added.
 */
#include "commands/project_files.h"

#include <nlohmann/json.hpp>

#include "project_files/claude_files.h"
#include "project_files/context_files.h"
#include "project_files/git_diff.h"

namespace sessalink::commands {

Result<CommandValue> get_session_git_diff(const CommandCall& call) {
    const auto& args = call.args;
    auto diffs = get_session_diff(args.text("cwd"), args.text("firstCommitHash"), args.text("latestCommitHash"),
                                  args.boolean("isActive"));
    if (!diffs) return fail(diffs.error());
    return file_diffs_json(*diffs);
}

Result<CommandValue> scan_context_files(const CommandCall& call) {
    auto files = scan_context_files_dir(call.args.text("cwd"));
    if (!files) return fail(files.error());
    return context_files_json(*files);
}

Result<CommandValue> scan_claude_files(const CommandCall& call) {
    auto files = scan_claude_files_dir(call.args.text("cwd"));
    if (!files) return fail(files.error());
    return claude_files_json(*files);
}

}  // namespace sessalink::commands
