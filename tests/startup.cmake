# typelark's start-up on a real terminal, in a private tmux server.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  add_test(NAME startup_tmux
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/startup_tmux.py ${CMAKE_BINARY_DIR})
  set_tests_properties(startup_tmux PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
