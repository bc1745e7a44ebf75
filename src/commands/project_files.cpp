#include "commands/project_files.h"

#include "claude_files.h"
#include "context_files.h"
#include "git_diff.h"

namespace sessalink::commands {

// The reply keeps no key order of its own: the page reads the records by key.
Result<nlohmann::json> get_session_git_diff(const CommandCall& call) {
    const auto& args = call.args;
    auto diffs = get_session_diff(args.text("cwd"), args.text("firstCommitHash"), args.text("latestCommitHash"),
                                  args.boolean("isActive"));
    if (!diffs) return fail(diffs.error());
    return nlohmann::json(file_diffs_json(*diffs));
}

Result<nlohmann::json> scan_context_files(const CommandCall& call) {
    auto files = scan_context_files_dir(call.args.text("cwd"));
    if (!files) return fail(files.error());
    return nlohmann::json(context_files_json(*files));
}

Result<nlohmann::json> scan_claude_files(const CommandCall& call) {
    auto files = scan_claude_files_dir(call.args.text("cwd"));
    if (!files) return fail(files.error());
    return nlohmann::json(claude_files_json(*files));
}

}  // namespace sessalink::commands
