# The shell's test variables as a build without tests sees them: the header alone, compiled
# without the test builds' definition.
add_executable(shell_without_tests_tests ${CMAKE_CURRENT_SOURCE_DIR}/shell_without_tests/test_variables_ignored.cpp)
target_include_directories(shell_without_tests_tests PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(shell_without_tests_tests PRIVATE GTest::gtest_main)
gtest_discover_tests(shell_without_tests_tests DISCOVERY_MODE PRE_TEST TEST_PREFIX "shell_without_tests."
                     DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${NATIVE_TEST_TIMEOUT} LABELS unit)
