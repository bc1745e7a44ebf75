# The JSON libraries and the standard headers around them are most of what a converter or a
# command handler parses (about a third of its compile time): one precompiled header of them,
# built once, serves every library whose sources mostly use them. A library whose sources mostly
# do not would only pay for loading it.
set(SESSALINK_JSON_PCH_HEADERS
  <algorithm> <expected> <filesystem> <functional> <map> <memory> <optional> <string>
  <string_view> <variant> <vector> <fmt/format.h> <nlohmann/json.hpp> <simdjson.h>)

# Built like every library (it links the lowest layer), so that its header fits their flags.
file(WRITE ${CMAKE_BINARY_DIR}/json_pch/json_pch.cpp "")
add_library(json_pch STATIC ${CMAKE_BINARY_DIR}/json_pch/json_pch.cpp)
target_link_libraries(json_pch PRIVATE platform)
target_precompile_headers(json_pch PRIVATE ${SESSALINK_JSON_PCH_HEADERS})

# sessalink_use_json_pch(<library>...)
function(sessalink_use_json_pch)
  foreach(library IN LISTS ARGN)
    target_precompile_headers(${library} REUSE_FROM json_pch)
  endforeach()
endfunction()
