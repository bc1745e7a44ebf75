#pragma once

#include <filesystem>
#include <string>

#include "support/temp_home.h"

namespace sessalink::testing {

// Replaces the desktop's URL and folder opener with a shell script for one scope. The script
// gets the opener's arguments and `$OUT`, a folder for what it wants the test to see.
class ScriptedOpener {
public:
    explicit ScriptedOpener(const std::string& script_body);
    ~ScriptedOpener();
    ScriptedOpener(const ScriptedOpener&) = delete;
    ScriptedOpener& operator=(const ScriptedOpener&) = delete;

    // The opener runs detached: waits (up to about 10 s) for the script to leave the file in $OUT.
    std::string wait_for(const std::string& name) const;
    const std::filesystem::path& out() const { return out_; }

private:
    TempDir dir_;
    std::filesystem::path out_;
};

}  // namespace sessalink::testing
