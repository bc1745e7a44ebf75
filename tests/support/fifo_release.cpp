#include "support/fifo_release.h"

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "support/wait_for.h"

namespace sessalink::testing {

namespace {

// An open of the other side lets one waiting on the FIFO in: a reader then reads its end.
void release(const std::vector<std::filesystem::path>& fifos) {
    for (const auto& fifo : fifos) {
        for (const int side : {O_WRONLY, O_RDONLY}) {
            const int fd = ::open(fifo.c_str(), side | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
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
