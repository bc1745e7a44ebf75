/*
 * Looks up one provider's sync mode in its JSON settings file, checking the name before it becomes
 * part of a path and falling back to "Nothing" when no mode is set.
 */
#include "database/provider_sync_mode.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "data_dir.h"

namespace sessalink::database {

namespace {

// A separator would let the name reach outside the providers directory, so "../x" and "a\b" are
// refused, on every platform alike.
bool is_plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

Result<std::string> load_provider_sync_mode(std::string_view provider) {
    if (!is_plain_file_name(provider)) return fail("Unsupported provider: " + std::string(provider));
    auto data_dir = get_data_dir();
    if (!data_dir) return std::unexpected(data_dir.error());
    const auto file = *data_dir / "providers" / (std::string(provider) + ".json");
    std::error_code error;
    if (!std::filesystem::exists(file, error)) return std::string("Nothing");
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("Failed to read " + file.string());
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, malformed text gives a discarded value, which is not an object, so the
    // next check catches it together with valid JSON such as [].
    const auto settings = nlohmann::json::parse(text.str(), nullptr, false);
    if (!settings.is_object()) return fail("Invalid provider settings in " + file.string());
    const auto mode = settings.find("syncMode");
    // An absent key counts as no mode, but a null one is found and fails the string check.
    if (mode == settings.end()) return std::string("Nothing");
    if (!mode->is_string()) return fail("Invalid syncMode in " + file.string());
    return mode->get<std::string>();
}

}  // namespace sessalink::database
