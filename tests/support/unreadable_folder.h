#pragma once

#include <filesystem>

namespace sessalink::testing {

// Makes a folder unreadable for the calling thread and the threads it starts meanwhile, as it is
// for a user who lacks the permission: mode 000 and, when the tests run as root (for whom modes
// do not count), the calling thread also sets aside the capabilities that pass over file
// permissions. Both come back at the end of the scope.
class UnreadableFolder {
public:
    explicit UnreadableFolder(std::filesystem::path folder);
    ~UnreadableFolder();  // NOLINT(bugprone-exception-escape): a failed restore ends the run
    UnreadableFolder(const UnreadableFolder&) = delete;
    UnreadableFolder& operator=(const UnreadableFolder&) = delete;

private:
    std::filesystem::path folder_;
    std::filesystem::perms mode_;
};

}  // namespace sessalink::testing
