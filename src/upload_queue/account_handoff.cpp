/*
 * Keeps the settings last handed over for each queue, keyed by the queue object's address, with
 * one mutex around the map. Both functions copy, so a result already given out does not change
 * with later hand-overs.
 */
#include "upload_queue/account_handoff.h"

#include <map>
#include <mutex>

namespace sessalink {
namespace {

std::mutex accounts_mutex;
std::map<const UploadQueue*, SessalinkConfig> accounts;

}  // namespace

void set_queue_account(UploadQueue& queue, const SessalinkConfig& config) {
    std::lock_guard lock(accounts_mutex);
    accounts[&queue] = config;
}

std::optional<SessalinkConfig> queue_account(const UploadQueue& queue) {
    std::lock_guard lock(accounts_mutex);
    const auto found = accounts.find(&queue);
    if (found == accounts.end()) return std::nullopt;
    return found->second;
}

}  // namespace sessalink
