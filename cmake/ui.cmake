# The web UI: its npm packages, its Vite build into the build tree, and its embedding.
find_program(NPM_EXECUTABLE npm REQUIRED)
set(SESSALINK_UI_DIR ${CMAKE_SOURCE_DIR}/ui)

# sessalink_npm_ci(<target name> <project folder>)
# Installs the folder's npm packages when node_modules does not match its lock file, so that a
# fresh clone builds without a manual step (scripts/setup does the same, and then this finds
# nothing to do). The stamp lives in the build folder: a new build folder checks once, cheaply.
function(sessalink_npm_ci name folder)
  get_filename_component(project ${folder} NAME)
  set(stamp ${CMAKE_BINARY_DIR}/npm/${project}.checked)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/npm_ci ${folder}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${folder}/package.json ${folder}/package-lock.json ${CMAKE_SOURCE_DIR}/scripts/npm_ci
    COMMENT "Checking the npm packages of ${folder}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${stamp})
endfunction()

# Included from more than one folder: variables and functions are per folder, targets are not.
if(NOT TARGET ui_node_modules)
  sessalink_npm_ci(ui_node_modules ${SESSALINK_UI_DIR})
endif()

# sessalink_embed_ui(<target>)
# Builds the UI with Vite and compiles every file of its output into <target> as
# `std::span<const sessalink::EmbeddedFile> sessalink::embedded::ui_files()`, with paths relative to
# the output folder ("index.html", "assets/index-<hash>.js", …).
function(sessalink_embed_ui target)
  set(dist ${CMAKE_BINARY_DIR}/ui-dist)
  set(out ${CMAKE_BINARY_DIR}/embedded/ui_files.cpp)
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${SESSALINK_UI_DIR}/src/* ${SESSALINK_UI_DIR}/public/*)
  list(FILTER inputs EXCLUDE REGEX "(\\.test\\.tsx?$|/src/test/)")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${NPM_EXECUTABLE} run --silent build -- --outDir ${dist} --emptyOutDir --logLevel warn
    COMMAND ${CMAKE_COMMAND} -DDIR=${dist} -DOUT=${out} -DSYMBOL=ui_files
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_dir_generate.cmake
    DEPENDS ${inputs}
            ${SESSALINK_UI_DIR}/index.html ${SESSALINK_UI_DIR}/vite.config.ts
            ${SESSALINK_UI_DIR}/tsconfig.json ${SESSALINK_UI_DIR}/package-lock.json
            ${CMAKE_BINARY_DIR}/npm/ui.checked
            ${CMAKE_SOURCE_DIR}/cmake/embed_dir_generate.cmake ${CMAKE_SOURCE_DIR}/cmake/embed_generate.cmake
    WORKING_DIRECTORY ${SESSALINK_UI_DIR}
    COMMENT "Building and embedding the web UI"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
