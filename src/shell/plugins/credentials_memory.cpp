/*
 * Keeps credentials in a map inside the process, behind one mutex, so they are gone when the
 * process ends.
 */
#include <map>
#include <mutex>

#include "shell/plugins/credentials_backends.h"

namespace sessalink::shell::memory_credentials {
namespace {

struct Store {
    std::mutex mutex;
    // std::less<> lets `find` take a string_view without building a string.
    std::map<std::string, std::string, std::less<>> values;
};

Store& store() {
    static Store instance;
    return instance;
}

}  // namespace

Result<std::optional<std::string>> get(std::string_view key) {
    std::lock_guard lock(store().mutex);
    auto found = store().values.find(key);
    // An absent key is an empty optional, not a failure, as in the Secret Service store.
    if (found == store().values.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
}

Status set(std::string_view key, std::string_view value) {
    std::lock_guard lock(store().mutex);
    store().values.insert_or_assign(std::string(key), std::string(value));
    return {};
}

Status remove(std::string_view key) {
    std::lock_guard lock(store().mutex);
    // Removing an absent key succeeds without any change.
    if (auto found = store().values.find(key); found != store().values.end()) store().values.erase(found);
    return {};
}

}  // namespace sessalink::shell::memory_credentials
