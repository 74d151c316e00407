# UTF-8 on a real terminal: test mode over a UTF-8 data file, and the window
# resident over a screen of accented text, CJK and emoji.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  add_test(NAME utf8_tmux
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/utf8_tmux.py ${CMAKE_BINARY_DIR})
  set_tests_properties(utf8_tmux PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
