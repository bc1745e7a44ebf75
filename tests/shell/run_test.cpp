#include "shell/run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "base/runtime.h"
#include "commands/router.h"
#include "shell/ipc.h"
#include "shell/manifest.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink::shell {
namespace {

// Once the services have stopped the process ends there, with its logs written: what would run
// after the stop (the window's teardown, the libraries' clean-ups at exit) kept it seconds more.
TEST(FinishStopDeathTest, EndsTheProcessOnceItsServicesHaveStoppedWithTheLogWritten) {
    TempHome home;
    EXPECT_EXIT(
        {
            auto manifest = load_embedded_manifest();
            if (!manifest) std::exit(2);
            const commands::CommandRouter router(runtime().get_executor(), commands::command_table());
            Ipc ipc(*manifest, router, std::make_shared<ShellAppHandle>());
            if (!setup_app(ipc)) std::exit(2);
            ipc.begin_stop();
            finish_stop(ipc);
            std::exit(3);  // NOLINT(concurrency-mt-unsafe): reached only when the stop returned
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_NE(read_text_file(home.data_dir() / "logs" / "app.log").find("Upload processor stopped"), std::string::npos);
}

}  // namespace
}  // namespace sessalink::shell
