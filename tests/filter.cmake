# Filtering as you type in tmux: marks and count in two pane sizes, the shell key.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  add_test(NAME filter_tmux
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/filter_tmux.py ${CMAKE_BINARY_DIR})
  set_tests_properties(filter_tmux PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
