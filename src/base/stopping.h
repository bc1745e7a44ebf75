#pragma once

// The application's stop (Ctrl-C, SIGTERM, the window closing): requested once, for the whole
// process. Long loops look at it between items; what cannot look (a wait, a running query) is
// ended by a callback registered here.

#include <functional>
#include <stop_token>
#include <string_view>

namespace sessalink {

// What every call still open, or arriving, answers once the stop began.
inline constexpr std::string_view application_stopping_text = "the application is stopping";

std::stop_token application_stop_token();
bool application_stopping();

// Requests the stop and runs the registered callbacks, on this thread, before it returns.
void stop_application();

// Runs `callback` when the application stops (at once when it already has), for the life of the
// process: for work in flight that must be interrupted from outside.
void on_application_stop(std::function<void()> callback);

}  // namespace sessalink
