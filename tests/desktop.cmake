# The real window under Xvfb: the page loads from app:// and a call goes round.
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN)
  add_test(NAME desktop.window
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/desktop_test $<TARGET_FILE:sessalink-desktop>
                   ${CMAKE_BINARY_DIR}/desktop-window.png)
  set_tests_properties(desktop.window PROPERTIES TIMEOUT 600 LABELS browser)
endif()

# One reply and one event as the window's page receives them, compared with browser mode.
find_program(NODE_EXECUTABLE node)
if(XVFB_RUN AND NODE_EXECUTABLE)
  add_test(NAME desktop.member_order
           COMMAND ${NODE_EXECUTABLE} --test ${CMAKE_SOURCE_DIR}/e2e/window_order.test.mjs
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/e2e)
  set_tests_properties(desktop.member_order PROPERTIES
    TIMEOUT 600
    LABELS browser
    ENVIRONMENT "SESSALINK_BINARY=$<TARGET_FILE:sessalink-desktop>")
endif()

# The window's colours from the moment it maps, before its page is drawn.
find_package(X11)
if(XVFB_RUN AND NODE_EXECUTABLE AND X11_FOUND)
  add_executable(window_colours ${CMAKE_CURRENT_SOURCE_DIR}/desktop/window_colours.cpp)
  target_link_libraries(window_colours PRIVATE X11::X11)
  add_test(NAME desktop.start_colours
           COMMAND ${NODE_EXECUTABLE} --test ${CMAKE_SOURCE_DIR}/e2e/window_start.test.mjs
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/e2e)
  set_tests_properties(desktop.start_colours PROPERTIES
    TIMEOUT 600
    LABELS browser
    ENVIRONMENT "SESSALINK_BINARY=$<TARGET_FILE:sessalink-desktop>;SESSALINK_WINDOW_COLOURS=$<TARGET_FILE:window_colours>")
endif()

# Ctrl-C and SIGTERM end the window's application through its stop, as they end browser mode.
if(XVFB_RUN AND NODE_EXECUTABLE)
  add_test(NAME desktop.signals
           COMMAND ${NODE_EXECUTABLE} --test ${CMAKE_SOURCE_DIR}/e2e/window_stop.test.mjs
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/e2e)
  set_tests_properties(desktop.signals PROPERTIES
    TIMEOUT 600
    LABELS browser
    ENVIRONMENT "SESSALINK_BINARY=$<TARGET_FILE:sessalink-desktop>")
endif()

# The page's and its workers' calls over app://, and what app:// refuses.
if(XVFB_RUN AND NODE_EXECUTABLE)
  add_test(NAME desktop.app_calls
           COMMAND ${NODE_EXECUTABLE} --test ${CMAKE_SOURCE_DIR}/e2e/window_calls.test.mjs
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/e2e)
  set_tests_properties(desktop.app_calls PROPERTIES
    TIMEOUT 600
    LABELS browser
    ENVIRONMENT "SESSALINK_BINARY=$<TARGET_FILE:sessalink-desktop>")
endif()
