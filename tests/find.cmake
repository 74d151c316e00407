# Type-ahead, search, grab mode, the file prompt and the help, in tmux.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  add_test(NAME find_tmux
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/find_tmux.py ${CMAKE_BINARY_DIR})
  set_tests_properties(find_tmux PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
