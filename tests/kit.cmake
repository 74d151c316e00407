# The resident kit, driven as a user meets it: in tmux, over a shell.
add_executable(kit_stub ${CMAKE_CURRENT_SOURCE_DIR}/kit_stub.cpp)
target_link_libraries(kit_stub PRIVATE tlpopup)

find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  add_test(NAME kit_tmux_stub
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/kit_tmux.py
            --prog $<TARGET_FILE:kit_stub> --stub)
  set_tests_properties(kit_tmux_stub PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
  add_test(NAME kit_tmux_typelark
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/kit_tmux.py
            --prog $<TARGET_FILE:typelark> --typelark)
  set_tests_properties(kit_tmux_typelark PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
  add_test(NAME kit_tmux_faults
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/kit_tmux.py
            --prog $<TARGET_FILE:typelark> --faults)
  set_tests_properties(kit_tmux_faults PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)
  add_test(NAME kit_not_a_terminal
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/kit_tmux.py
            --prog $<TARGET_FILE:kit_stub> --no-tty)
endif()

if(Python3_FOUND)
  add_test(NAME kit_relay_pty
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/kit_relay_pty.py
            --prog $<TARGET_FILE:typelark>)
  set_tests_properties(kit_relay_pty PROPERTIES TIMEOUT 180)
endif()

# The kit when things go wrong: signals, a taken directory, a stuck
# program, suspend, a slow client.
if(Python3_FOUND)
  foreach(part sockets taken slow stuck suspend)
    add_test(NAME kit_faults_${part}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/kit_faults_tmux.py
              --prog $<TARGET_FILE:kit_stub> --part ${part})
    set_tests_properties(kit_faults_${part} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
  endforeach()
  add_test(NAME kit_faults_suspend_test_mode
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/kit_faults_tmux.py
            --prog $<TARGET_FILE:typelark> --part suspend_test_mode)
  set_tests_properties(kit_faults_suspend_test_mode PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
endif()
