# The pop-up in test mode on a real terminal, in a private tmux server.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  add_test(NAME popup_tmux
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/popup_tmux.py ${CMAKE_BINARY_DIR})
  set_tests_properties(popup_tmux PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
