#include "base/every_core.h"

#include <gtest/gtest.h>

#include <atomic>

namespace sessalink {
namespace {

// A scan stops at its next file: a stop skips every index that no thread has begun.
TEST(EveryCoreTest, AStopSkipsTheIndicesNotYetBegun) {
    constexpr std::size_t count = 100000;
    std::stop_source stop;
    std::atomic<std::size_t> ran{0};
    for_each_index_on_every_core(
        count,
        [&] {
            return [&](std::size_t i) {
                ++ran;
                if (i == 0) stop.request_stop();
            };
        },
        stop.get_token());
    EXPECT_GT(ran.load(), 0u);
    EXPECT_LT(ran.load(), count);

    ran = 0;
    for_each_index_on_every_core(
        10, [&] { return [&](std::size_t) { ++ran; }; }, stop.get_token());
    EXPECT_EQ(ran.load(), 0u);
}

}  // namespace
}  // namespace sessalink
