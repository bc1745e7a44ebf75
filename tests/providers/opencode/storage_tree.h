/*
 * Writes project, session, message and part records as indented JSON under one storage folder, and
 * splits a transcript into parsed lines for checks. The record methods of StorageTree build the
 * relative path from the ids and end in write(), which dumps the JSON and passes it to
 * write_raw(); each returns the full path of its file. None of them checks that a parent record
 * exists, so a test can leave out or break one link on purpose.
 */
#pragma once

// Builds OpenCode storage trees for the tests: one JSON file per record, as OpenCode writes them.

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/text_files.h"

namespace sessalink::providers::opencode::testing {

// The JSON values of a transcript's lines (joined by line feeds, none after the last).
inline std::vector<nlohmann::json> json_lines(std::string_view text) {
    std::vector<nlohmann::json> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        // Without a final line feed the end is text.size(), so start becomes size + 1 and the loop
        // stops. Empty text gives no values, and an empty line in between makes the parser throw.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(nlohmann::json::parse(text.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

class StorageTree {
public:
    explicit StorageTree(std::filesystem::path storage) : storage_(std::move(storage)) {
        std::filesystem::create_directories(storage_);
    }

    const std::filesystem::path& path() const { return storage_; }

    std::filesystem::path project(const std::string& id, const std::string& worktree,
                                  nlohmann::json time = {{"created", 1}}) const {
        return write("project/" + id + ".json", {{"id", id}, {"worktree", worktree}, {"time", std::move(time)}});
    }

    std::filesystem::path session(const std::string& project_id, const std::string& id,
                                  nlohmann::json fields = nlohmann::json::object()) const {
        // emplace keeps a key that is already there, so a caller's own id, projectID or time in
        // fields wins over these defaults.
        fields.emplace("id", id);
        fields.emplace("projectID", project_id);
        fields.emplace("time", nlohmann::json{{"created", 1}});
        return write("session/" + project_id + "/" + id + ".json", fields);
    }

    std::filesystem::path message(const std::string& session_id, const std::string& id, const std::string& role,
                                  nlohmann::json time) const {
        return write("message/" + session_id + "/" + id + ".json",
                     {{"id", id}, {"role", role}, {"time", std::move(time)}, {"sessionID", session_id}});
    }

    // `fields` gives the part's own keys; id, messageID and sessionID are filled in.
    std::filesystem::path part(const std::string& message_id, const std::string& id, nlohmann::json fields) const {
        fields.emplace("id", id);
        fields.emplace("messageID", message_id);
        // A fixed id unless fields brings its own; it need not match the session of the message
        // the part is filed under.
        fields.emplace("sessionID", "s");
        return write("part/" + message_id + "/" + id + ".json", fields);
    }

    std::filesystem::path write(const std::string& relative, const nlohmann::json& record) const {
        return write_raw(relative, record.dump(2));
    }

    std::filesystem::path write_raw(const std::string& relative, const std::string& text) const {
        write_text_file(storage_ / relative, text);
        return storage_ / relative;
    }

private:
    std::filesystem::path storage_;
};

}  // namespace sessalink::providers::opencode::testing
