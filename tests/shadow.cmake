# The shadow in tmux over a shell: output that once took the resident copy
# down, over typelark as built and over a copy built with the address and
# undefined-behaviour sanitizers (the sanitized libraries of fuzz.cmake).
add_executable(typelark_san ${PROJECT_SOURCE_DIR}/popup/main.cpp)
target_compile_options(typelark_san PRIVATE ${TL_SAN_FLAGS})
target_link_libraries(typelark_san PRIVATE san_popup)
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  add_test(NAME shadow_tmux
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/shadow_tmux.py
            $<TARGET_FILE:typelark> $<TARGET_FILE:typelark_san> ${PROJECT_SOURCE_DIR}/data/sample.dat)
  set_tests_properties(shadow_tmux PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 150)
endif()
