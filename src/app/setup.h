#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "platform/result.h"
#include "watchers/app_state.h"

namespace sessalink {

// What the set-up needs of the desktop shell; the shell implements it for either transport.
class ShellSetup {
public:
    virtual ~ShellSetup() = default;
    virtual AppHandlePtr app_handle() = 0;
    virtual void manage(AppStatePtr state) = 0;
    virtual bool has_window(std::string_view label) const = 0;

    // Keeps a background service's handle (and so the service) for as long as the shell lives.
    void keep(std::shared_ptr<void> service) { services_.push_back(std::move(service)); }

private:
    std::vector<std::shared_ptr<void>> services_;
};

// Runs once, after the shell created its window and before it serves it. The only error is
// "Main window not found".
Status setup_app(ShellSetup& shell);

AppStatePtr create_app_state(events::EventBus event_bus);

// At the end of the process: the provider watchers first, so none queues into a stopped queue, then
// the upload processor.
void stop_background_work(AppState& state);

// The page's SQL load only confirms that the native connection is open and migrated; when the
// start-up could not open it, the error names that failure.
Status confirm_database_open();

}  // namespace sessalink
