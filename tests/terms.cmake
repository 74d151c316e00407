# The window in terminals other than tmux: GNU screen with its defaults.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  add_test(NAME terms_tmux
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/terms_tmux.py ${CMAKE_BINARY_DIR})
  set_tests_properties(terms_tmux PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
