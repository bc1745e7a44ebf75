#pragma once

#include <chrono>
#include <functional>

namespace sessalink::testing {

// Checks `done` until it holds or `limit` has passed; for results that another thread produces.
// Gives the last answer of `done`.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace sessalink::testing
