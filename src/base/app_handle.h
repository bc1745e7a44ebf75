#pragma once

#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace sessalink {

// What the core sees of the desktop shell: events to the page. Emitting never blocks, so it may be
// called while the database lock is held. The payload reaches the page with its members in the
// order they were written.
class AppHandle {
public:
    virtual ~AppHandle() = default;
    virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

}  // namespace sessalink
