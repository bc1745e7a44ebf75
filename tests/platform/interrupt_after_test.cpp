#include "platform/interrupt_after.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "support/fifo_release.h"
#include "support/temp_home.h"

namespace sessalink::platform {
namespace {

// An open of a FIFO that no writer opens waits for good; within the scope it fails once the
// deadline has passed.
TEST(InterruptAfter, AnOpenThatWaitsOnAFifoFailsAfterTheDeadline) {
    const TempDir dir;
    const auto fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int opened = -1;
    int error = 0;
    ASSERT_TRUE(sessalink::testing::returns_despite_fifos(
        [&] {
            const InterruptAfter limit(std::chrono::milliseconds(50));
            opened = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
            error = errno;
        },
        {fifo}));
    if (opened >= 0) ::close(opened);
    EXPECT_EQ(opened, -1);
    EXPECT_EQ(error, EINTR);
}

}  // namespace
}  // namespace sessalink::platform
