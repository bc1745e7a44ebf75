# Browser tests: the real binary in browser mode, driven by playwright-core through Debian's Chromium.
# One entry per test file, run one at a time: each drives its own Chromium and application.
include(${CMAKE_SOURCE_DIR}/cmake/ui.cmake)

set(SESSALINK_E2E_DIR ${CMAKE_SOURCE_DIR}/e2e)
if(NOT TARGET e2e_node_modules)
  sessalink_npm_ci(e2e_node_modules ${SESSALINK_E2E_DIR})
endif()
find_program(NODE_EXECUTABLE node REQUIRED)

file(GLOB E2E_TEST_FILES CONFIGURE_DEPENDS ${SESSALINK_E2E_DIR}/*.test.mjs)
# The window's own, in desktop.cmake.
list(REMOVE_ITEM E2E_TEST_FILES ${SESSALINK_E2E_DIR}/window_calls.test.mjs ${SESSALINK_E2E_DIR}/window_order.test.mjs
     ${SESSALINK_E2E_DIR}/window_start.test.mjs ${SESSALINK_E2E_DIR}/window_stop.test.mjs)
foreach(test_file IN LISTS E2E_TEST_FILES)
  get_filename_component(test_name ${test_file} NAME)
  string(REPLACE ".test.mjs" "" test_name ${test_name})
  add_test(NAME e2e.${test_name}
    COMMAND ${NODE_EXECUTABLE} --test --test-concurrency=1 ${test_file}
    WORKING_DIRECTORY ${SESSALINK_E2E_DIR})
  set_tests_properties(e2e.${test_name} PROPERTIES
    TIMEOUT 900
    LABELS browser
    RESOURCE_LOCK chromium
    ENVIRONMENT "SESSALINK_BINARY=$<TARGET_FILE:sessalink-desktop>;SESSALINK_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots")
endforeach()
