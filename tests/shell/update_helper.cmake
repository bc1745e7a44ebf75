# The small program that the updater tests copy, update and restart.
add_executable(update_restart_helper ${CMAKE_CURRENT_SOURCE_DIR}/shell/update_restart_helper.cpp)
target_link_libraries(update_restart_helper PRIVATE shell)
add_dependencies(shell_tests update_restart_helper)
target_compile_definitions(shell_tests PRIVATE SESSALINK_UPDATE_HELPER="$<TARGET_FILE:update_restart_helper>")
