# Browser tests: the real binary in browser mode, driven by playwright-core through Debian's Chromium.
include(${CMAKE_SOURCE_DIR}/cmake/ui.cmake)

set(SESSALINK_E2E_DIR ${CMAKE_SOURCE_DIR}/e2e)
if(NOT TARGET e2e_node_modules)
  sessalink_npm_ci(e2e_node_modules ${SESSALINK_E2E_DIR})
endif()
find_program(NODE_EXECUTABLE node REQUIRED)

add_test(NAME e2e.browser
  COMMAND ${NODE_EXECUTABLE} --test --test-concurrency=1 ${SESSALINK_E2E_DIR}/browser.test.mjs ${SESSALINK_E2E_DIR}/pages.test.mjs ${SESSALINK_E2E_DIR}/providers.test.mjs ${SESSALINK_E2E_DIR}/updater.test.mjs ${SESSALINK_E2E_DIR}/sessions.test.mjs
  WORKING_DIRECTORY ${SESSALINK_E2E_DIR})
set_tests_properties(e2e.browser PROPERTIES
  TIMEOUT 900
  ENVIRONMENT "SESSALINK_BINARY=$<TARGET_FILE:sessalink-desktop>;SESSALINK_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots")
