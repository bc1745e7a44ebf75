#pragma once

#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace sessalink {

// What a watcher keeps of the files it converted last, for at most `limit` files: making room
// drops the state of the file converted least recently. Owned by one loop thread.
template <typename State>
class RecentStates {
public:
    explicit RecentStates(std::size_t limit) : limit_(limit) {}

    // The state kept for `key` (empty when none), now the most recent; valid until the next call.
    std::optional<State>& at(const std::string& key) {
        if (auto found = index_.find(key); found != index_.end()) {
            order_.splice(order_.begin(), order_, found->second);
            return found->second->second;
        }
        if (order_.size() >= limit_) {
            index_.erase(order_.back().first);
            order_.pop_back();
        }
        order_.emplace_front(key, std::nullopt);
        index_.emplace(key, order_.begin());
        return order_.front().second;
    }

private:
    using Entries = std::list<std::pair<std::string, std::optional<State>>>;

    std::size_t limit_;
    Entries order_;
    std::unordered_map<std::string, typename Entries::iterator> index_;
};

}  // namespace sessalink
