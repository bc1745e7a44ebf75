# sessalink_layer_root(<library> <folder under src>)
# Gives the library an include root of its own in the build tree that holds one link, to
# src/<folder>: a library that does not link it cannot name that folder's headers.
function(sessalink_layer_root name folder)
  set(root ${CMAKE_BINARY_DIR}/layers/${name})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${SRC}/${folder} ${root}/${folder} SYMBOLIC)
  get_target_property(type ${name} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${name} INTERFACE ${root})
  else()
    target_include_directories(${name} PUBLIC ${root})
  endif()
endfunction()

# sessalink_layer(<library> <folder under src> [LINKS <libraries>...])
# A static library of the folder's sources (an interface library when it has only headers) that
# sees its own headers and those of the libraries it links.
function(sessalink_layer name folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "LINKS")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${SRC}/${folder}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${arg_LINKS})
    # A folder's sources share most of what they parse: compiled a few at a time in one source,
    # they parse those headers once per few files instead of once per file.
    # clang-tidy reads the unity sources as the build compiles them.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_CODE_BEFORE_INCLUDE
                                             "// NOLINTNEXTLINE(bugprone-suspicious-include)")
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${arg_LINKS})
  endif()
  sessalink_layer_root(${name} ${folder})
endfunction()
