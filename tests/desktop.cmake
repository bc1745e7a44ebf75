# The real window under Xvfb: the page loads from app:// and a call goes round.
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN)
  add_test(NAME desktop.window
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/desktop_test $<TARGET_FILE:sessalink-desktop>
                   ${CMAKE_BINARY_DIR}/desktop-window.png)
  set_tests_properties(desktop.window PROPERTIES TIMEOUT 600 LABELS browser)
endif()

find_program(NODE_EXECUTABLE node)
if(NOT (XVFB_RUN AND NODE_EXECUTABLE))
  return()
endif()

# A node test of e2e/ that drives the window; further variables of its environment may follow.
function(sessalink_window_test name file)
  set(environment "SESSALINK_BINARY=$<TARGET_FILE:sessalink-desktop>" ${ARGN})
  add_test(NAME desktop.${name}
           COMMAND ${NODE_EXECUTABLE} --test ${CMAKE_SOURCE_DIR}/e2e/${file}
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/e2e)
  set_tests_properties(desktop.${name} PROPERTIES
    TIMEOUT 600
    LABELS browser
    ENVIRONMENT "${environment}")
endfunction()

# One reply and one event as the window's page receives them, compared with browser mode.
sessalink_window_test(member_order window_order.test.mjs)

# Ctrl-C and SIGTERM end the window's application through its stop, as they end browser mode.
sessalink_window_test(signals window_stop.test.mjs)

# The page's and its workers' calls over app://, and what app:// refuses.
sessalink_window_test(app_calls window_calls.test.mjs)

# The window's colours from the moment it maps, before its page is drawn.
find_package(X11)
if(X11_FOUND)
  add_executable(window_colours ${CMAKE_CURRENT_SOURCE_DIR}/desktop/window_colours.cpp)
  target_link_libraries(window_colours PRIVATE X11::X11)
  sessalink_window_test(start_colours window_start.test.mjs "SESSALINK_WINDOW_COLOURS=$<TARGET_FILE:window_colours>")
endif()
