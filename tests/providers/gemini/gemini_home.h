#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/digest.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink::testing {

// A temporary home with a project folder "shop" and Gemini CLI's hashed folder for it. The project
// lies below a "home" folder, as chat texts only name paths in lines that mention one.
struct GeminiHome {
    GeminiHome() { write_text_file(project / "package.json", R"({"name": "shop"})"); }

    // A chat file that names the project through a path in its first message.
    std::string chat(std::string_view messages_after_first = "", std::string_view session_id = "s-1") const {
        std::string messages = R"({"id":"u1","timestamp":"2025-01-01T10:00:00.000Z","type":"user","content":"see )" +
                               project.string() + R"(/README.md"})";
        if (!messages_after_first.empty()) messages += "," + std::string(messages_after_first);
        return R"({"sessionId":")" + std::string(session_id) + R"(","projectHash":")" + hash +
               R"(","startTime":"2025-01-01T10:00:00Z","lastUpdated":"2025-01-01T10:05:30.250Z","messages":[)" +
               messages + "]}";
    }

    std::filesystem::path write_chat(std::string_view name, std::string_view text) const {
        write_text_file(chats / name, text);
        return chats / name;
    }

    std::filesystem::path copy_of(std::string_view session_id) const {
        return home.data_dir() / "sessions" / "gemini-code" / "shop" / (std::string(session_id) + ".jsonl");
    }

    TempHome home;
    std::filesystem::path project = home.path() / "home" / "dev" / "shop";
    std::string hash = platform::sha256_hex(project.string());
    std::filesystem::path gemini = home.path() / ".gemini";
    std::filesystem::path chats = gemini / "tmp" / hash / "chats";
};

}  // namespace sessalink::testing
