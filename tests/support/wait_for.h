#pragma once

#include <chrono>
#include <functional>

namespace sessalink::testing {

// Checks `done` until it holds or `limit` has passed; for results that another thread produces.
// Gives the last answer of `done`. The default is generous for a loaded machine: a result that
// comes costs only its own time.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace sessalink::testing
