/*
 * Writes the given shell lines to an executable file in a temporary folder and names it in
 * SESSALINK_OPENER until destruction. The script and the test meet through files in the `out`
 * folder.
 */
#include "support/scripted_opener.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/text_files.h"

namespace sessalink::testing {

namespace fs = std::filesystem;

ScriptedOpener::ScriptedOpener(const std::string& script_body) : out_(dir_.path() / "out") {
    fs::create_directories(out_);
    const fs::path script = dir_.path() / "opener";
    // The stream is a temporary, so the script is written and closed before anyone can run it.
    std::ofstream(script) << "#!/bin/sh\nOUT='" << out_.string() << "'\n" << script_body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    setenv("SESSALINK_OPENER", script.c_str(), 1);
}

ScriptedOpener::~ScriptedOpener() { unsetenv("SESSALINK_OPENER"); }

std::string ScriptedOpener::wait_for(const std::string& name) const {
    // After 1000 waits of 10 ms the read goes ahead anyway, and a file still absent gives an empty
    // text.
    for (int attempt = 0; attempt < 1000 && !fs::exists(out_ / name); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return read_text_file(out_ / name);
}

}  // namespace sessalink::testing
