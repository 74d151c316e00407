# The window in terminals other than tmux: GNU screen with its defaults, tmux
# in tmux.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  add_test(NAME terms_tmux
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/terms_tmux.py ${CMAKE_BINARY_DIR})
  set_tests_properties(terms_tmux PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
if(Python3_FOUND)
  # Esc and Alt in xterm and kitty under a virtual X server.
  add_test(NAME terms_x11
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/terms_x11.py ${CMAKE_BINARY_DIR})
  set_tests_properties(terms_x11 PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)
endif()
