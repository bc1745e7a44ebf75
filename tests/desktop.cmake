# The real window under Xvfb: the page loads from app:// and a call goes round.
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN)
  add_test(NAME desktop.window
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/desktop_test $<TARGET_FILE:sessalink-desktop>
                   ${CMAKE_BINARY_DIR}/desktop-window.png)
  set_tests_properties(desktop.window PROPERTIES TIMEOUT 120)
endif()
