#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/result.h"

namespace sessalink {

// What a watcher loop remembers of one session file it has seen.
struct TrackedFile {
    std::chrono::steady_clock::time_point seen_at;
    std::optional<std::chrono::steady_clock::time_point> processed_at;
    std::uint64_t size = 0;
    bool active = true;
};

// Keyed by the exact path text the loop uses; owned by one loop thread.
using TrackedFileMap = std::unordered_map<std::string, TrackedFile>;

// The size from the file's metadata; a missing or inaccessible file is an error, not 0.
Result<std::uint64_t> get_file_size(const std::filesystem::path& path);
// The last modification time from the metadata (links followed).
Result<std::chrono::sys_time<std::chrono::nanoseconds>> get_modification_time(const std::filesystem::path& path);

bool is_tracked_file(const TrackedFileMap& files, std::string_view path);

// The record under `path`, made with `size` when there is none; an existing record keeps its size.
TrackedFile& track_file(TrackedFileMap& files, std::string_view path, std::uint64_t size);

}  // namespace sessalink
