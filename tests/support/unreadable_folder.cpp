#include "support/unreadable_folder.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace sessalink::testing {
namespace {

constexpr std::uint32_t kPermissionOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

// Capabilities are per thread: the effective set of this thread alone changes, the permitted set
// stays so that they can be taken up again.
void set_permission_overrides(bool effective) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) throw std::runtime_error("capget failed");
    if (effective) data[0].effective |= data[0].permitted & kPermissionOverrides;
    else data[0].effective &= ~kPermissionOverrides;
    if (::syscall(SYS_capset, &header, data) != 0) throw std::runtime_error("capset failed");
}

}  // namespace

UnreadableFolder::UnreadableFolder(std::filesystem::path folder)
    : folder_(std::move(folder)), mode_(std::filesystem::status(folder_).permissions()) {
    std::filesystem::permissions(folder_, std::filesystem::perms::none);
    if (::geteuid() == 0) set_permission_overrides(false);
}

// A folder or capability left unrestored would spoil every later test: a failure ends the run.
UnreadableFolder::~UnreadableFolder() {  // NOLINT(bugprone-exception-escape)
    if (::geteuid() == 0) set_permission_overrides(true);
    std::filesystem::permissions(folder_, mode_);
}

}  // namespace sessalink::testing
