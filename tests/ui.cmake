# The web UI's own tests (Vitest with jsdom) and its linter (ESLint with the React hook rules), run in ui/.
include(${CMAKE_SOURCE_DIR}/cmake/ui.cmake)

add_test(NAME ui.vitest COMMAND ${NPM_EXECUTABLE} test WORKING_DIRECTORY ${SESSALINK_UI_DIR})
set_tests_properties(ui.vitest PROPERTIES TIMEOUT 600 LABELS unit ENVIRONMENT "NO_COLOR=1;CI=true")

add_test(NAME ui.lint COMMAND ${NPM_EXECUTABLE} run --silent lint WORKING_DIRECTORY ${SESSALINK_UI_DIR})
set_tests_properties(ui.lint PROPERTIES TIMEOUT 600 LABELS lint ENVIRONMENT "NO_COLOR=1;CI=true")
