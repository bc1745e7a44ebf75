# Embeds every file under DIR; for build outputs whose file names are only known after the build.
# cmake -DDIR=<folder> -DOUT=<file.cpp> -DSYMBOL=<name> -P embed_dir_generate.cmake
file(GLOB_RECURSE FILES LIST_DIRECTORIES false ${DIR}/*)
if(NOT EXISTS ${DIR}/index.html)
  message(FATAL_ERROR "No index.html in ${DIR}: the UI build wrote no page")
endif()
set(BASE ${DIR})
include(${CMAKE_CURRENT_LIST_DIR}/embed_generate.cmake)
