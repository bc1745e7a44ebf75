#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace sessalink::events {

// A session's canonical transcript has been written or rewritten.
struct SessionUpdated {
    std::string session_id;
    std::string project_name;
    std::filesystem::path file_path;
    std::uint64_t file_size = 0;
};

// One event on the bus. Numbers come from one counter shared by every handle of the bus, so they
// give the publishing order across all watchers; the first event is 1.
struct AppEvent {
    std::string provider;
    SessionUpdated kind;
    std::uint64_t event_number = 0;
    std::string timestamp;  // RFC 3339, UTC
};

}  // namespace sessalink::events
