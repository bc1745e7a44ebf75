#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>

namespace sessalink::platform {

// A writer holds an exclusive advisory lock on its temporary file (".….tmp") for as long as the
// file is open: the kernel drops it when the writer ends, however it ends, so a lock that can be
// taken means that no running process writes the file any more. (A file system without locks
// leaves the file unlocked; the age rule below still spares it while it is being written.)
void lock_temporary(int fd);

// Removes the temporaries directly in `folder` that were last changed before `started` and whose
// lock can be taken: those left behind by a killed writer. A temporary of a running writer (this
// process's or another instance's) is locked, or newer than `started` in the moment between its
// creation and its lock. Gives how many were removed; a folder that cannot be read removes none.
std::size_t remove_abandoned_temporaries(const std::filesystem::path& folder,
                                         std::chrono::system_clock::time_point started);

}  // namespace sessalink::platform
