# Canonical copies of the real assistant sessions and of a generated corpus, written by the native
# converters into the build tree, then read by the page's validator, parser and metrics.
include(${CMAKE_SOURCE_DIR}/cmake/ui.cmake)

set(SESSALINK_CANONICAL_COPIES ${CMAKE_BINARY_DIR}/canonical-copies)

add_executable(canonical_copies_writer ${CMAKE_CURRENT_SOURCE_DIR}/canonical_copies/canonical_copies_writer.cpp)
target_link_libraries(canonical_copies_writer PRIVATE test_support GTest::gtest_main)
target_compile_definitions(canonical_copies_writer PRIVATE
  SESSALINK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  SESSALINK_BINARY_DIR="${CMAKE_BINARY_DIR}"
  SESSALINK_SHARED_DIR="${SHARED_DIR}"
  SESSALINK_REAL_FIXTURES_DIR="${SHARED_DIR}/fixtures/real")

add_test(NAME canonical_copies.write COMMAND canonical_copies_writer)
set_tests_properties(canonical_copies.write PROPERTIES
  FIXTURES_SETUP canonical_copies
  TIMEOUT 300
  LABELS integration
  ENVIRONMENT "SESSALINK_CANONICAL_COPIES=${SESSALINK_CANONICAL_COPIES}")

add_test(NAME ui.canonical_copies
  COMMAND ${NPM_EXECUTABLE} exec -- vitest run src/transcript/canonicalCopies.test.ts
  WORKING_DIRECTORY ${SESSALINK_UI_DIR})
set_tests_properties(ui.canonical_copies PROPERTIES
  FIXTURES_REQUIRED canonical_copies
  TIMEOUT 300
  LABELS integration
  ENVIRONMENT "SESSALINK_CANONICAL_COPIES=${SESSALINK_CANONICAL_COPIES};SESSALINK_REAL_FIXTURES=${SHARED_DIR}/fixtures/real;NO_COLOR=1;CI=true")
