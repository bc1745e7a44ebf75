#pragma once

// Builds Cursor chat stores for the tests with the Python script beside this file, and the
// protocol-buffer bytes that go into them.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/digest.h"

namespace sessalink::providers::cursor::testing {

inline std::string varint(std::uint64_t value) {
    std::string bytes;
    do {
        std::uint8_t byte = value & 0x7f;
        value >>= 7;
        if (value) byte |= 0x80;
        bytes.push_back(static_cast<char>(byte));
    } while (value);
    return bytes;
}

// A length-delimited field.
inline std::string field(std::uint32_t number, std::string_view value) {
    return varint((static_cast<std::uint64_t>(number) << 3) | 2) + varint(value.size()) + std::string(value);
}

inline std::string hex(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) text += fmt::format("{:02x}", static_cast<unsigned char>(c));
    return text;
}

inline nlohmann::json chat_metadata(std::string name, std::int64_t created_at) {
    return {{"agentId", "agent-1"}, {"latestRootBlobId", "root"}, {"name", std::move(name)},
            {"mode", "agent"},      {"createdAt", created_at},    {"lastUsedModel", "gpt"}};
}

// Creates the store (and its folders) or adds to it; false when the script failed.
inline bool make_store(const std::filesystem::path& store, const nlohmann::json& spec) {
    std::filesystem::create_directories(store.parent_path());
    const std::string command = fmt::format("python3 '{}/tests/providers/cursor/make_store.py' '{}'",
                                            SESSALINK_SOURCE_DIR, store.string());
    FILE* script = ::popen(command.c_str(), "w");
    if (!script) return false;
    const std::string text = spec.dump();
    std::fwrite(text.data(), 1, text.size(), script);
    return ::pclose(script) == 0;
}

// A chat's folder under `home`: chats/<md5 of the workspace>/<session id>.
inline std::filesystem::path chat_store(const std::filesystem::path& home, std::string_view workspace,
                                        std::string_view session_id) {
    return home / "chats" / platform::md5_hex(workspace) / std::string(session_id) / "store.db";
}

// The projects folder entry that names a workspace: its path without the leading "/" and with
// every "/" written as "-".
inline void make_project_entry(const std::filesystem::path& home, std::string workspace) {
    workspace.erase(0, 1);
    for (char& c : workspace)
        if (c == '/') c = '-';
    std::filesystem::create_directories(home / "projects" / workspace);
}

}  // namespace sessalink::providers::cursor::testing
