#include "support/fifo_release.h"

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "support/wait_for.h"

namespace sessalink::testing {

namespace {

// Succeeds only while a reader waits on the FIFO; closing it ends that reader's read.
void release(const std::vector<std::filesystem::path>& fifos) {
    for (const auto& fifo : fifos) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
}

}  // namespace

bool returns_despite_fifos(const std::function<void()>& call, const std::vector<std::filesystem::path>& fifos) {
    std::atomic<bool> done = false;
    std::thread caller([&] {
        call();
        done = true;
    });
    const bool returned = wait_for([&] { return done.load(); });
    while (!done) {
        release(fifos);
        std::this_thread::yield();
    }
    caller.join();
    return returned;
}

}  // namespace sessalink::testing
