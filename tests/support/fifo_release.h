#pragma once

#include <filesystem>
#include <functional>
#include <vector>

namespace sessalink::testing {

// Runs `call` on a thread of its own and gives whether it returned within wait_for's generous
// deadline. One that did not is let go by opening the other side of `fifos` (a reader waiting on
// a FIFO then reads its end), so that a failing test still ends.
bool returns_despite_fifos(const std::function<void()>& call, const std::vector<std::filesystem::path>& fifos);

}  // namespace sessalink::testing
