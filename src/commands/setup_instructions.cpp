/*
 * Looks up a compiled-in set-up guide by its exact file name and returns it as the command's
 * reply. The lookup yields a view of the embedded data, which the handler copies into a string.
 */
#include "commands/setup_instructions.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace sessalink::commands {

Result<std::string_view> setup_instructions(std::string_view file_name) {
    for (const auto& file : embedded::setup_instructions_files()) {
        if (file.path == file_name) return file.data;
    }
    return fail(fmt::format("Unknown setup instructions file: {}", file_name));
}

Result<CommandValue> load_setup_instructions_command(const CommandCall& call) {
    auto text = setup_instructions(call.args.text("fileName"));
    if (!text) return std::unexpected(text.error());
    return CommandValue(std::string(*text));
}

}  // namespace sessalink::commands
