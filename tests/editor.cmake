# The entry editor and entries that ask, on a real terminal: typelark
# resident over a shell in a private tmux server.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  add_test(NAME editor_tmux
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/editor_tmux.py ${CMAKE_BINARY_DIR})
  set_tests_properties(editor_tmux PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)
endif()
