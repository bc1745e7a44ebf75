#pragma once

#include <nlohmann/json_fwd.hpp>

namespace sessalink {

// A command's answer: records keep their members in declared order; free-form values built as
// nlohmann::json keep their byte-ordered keys when converted.
using CommandValue = nlohmann::ordered_json;

}  // namespace sessalink
