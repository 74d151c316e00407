# Choosing an entry on a real terminal: typelark resident in a private tmux
# server, typing into a program that reads raw input.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  add_test(NAME output_tmux
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/output_tmux.py ${CMAKE_BINARY_DIR})
  set_tests_properties(output_tmux PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)
endif()
