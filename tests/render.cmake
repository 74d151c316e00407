# The renderer on a real terminal: a small program of its own, driven in tmux.
add_executable(render_demo ${CMAKE_CURRENT_SOURCE_DIR}/render_demo.cpp)
target_link_libraries(render_demo PRIVATE tlconsole)
add_test(NAME render_tmux
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/render_tmux.sh $<TARGET_FILE:render_demo>)
set_tests_properties(render_tmux PROPERTIES TIMEOUT 60)
