# A resident copy as a newcomer meets it, in a private tmux server.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  add_test(NAME resident_tmux
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/resident_tmux.py ${CMAKE_BINARY_DIR})
  set_tests_properties(resident_tmux PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
