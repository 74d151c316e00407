# The picker and the shell bindings on a real terminal, in private tmux servers.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  add_test(NAME shell_tmux
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/shell_tmux.py ${CMAKE_BINARY_DIR})
  set_tests_properties(shell_tmux PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)
endif()
