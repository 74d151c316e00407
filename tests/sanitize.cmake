# The shadow under the address and undefined-behaviour sanitizers (over the
# sanitized kit of fuzz.cmake): every input of its corpus replayed as a test
# of its own, and a short random search from them (tools/fuzz.sh runs a
# long one). Leak checks are off (they need ptrace, which containers often
# refuse). Printf checks stay on: the shadow never gives libvterm the query
# it answers with a mismatched format argument.
set(TL_SHADOW_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/shadow)
set(TL_SHADOW_ENV "ASAN_OPTIONS=detect_leaks=0;UBSAN_OPTIONS=print_stacktrace=1;TL_FUZZ_SECONDS=5")
add_executable(shadow_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/shadow_fuzz.cpp)
target_include_directories(shadow_fuzz PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_options(shadow_fuzz PRIVATE ${TL_SAN_FLAGS})
target_compile_definitions(shadow_fuzz PRIVATE TL_SHADOW_CORPUS="${TL_SHADOW_CORPUS}")
target_link_libraries(shadow_fuzz PRIVATE san_kit)
add_test(NAME shadow_fuzz COMMAND shadow_fuzz)
set_tests_properties(shadow_fuzz PROPERTIES ENVIRONMENT "${TL_SHADOW_ENV}" TIMEOUT 120)
file(GLOB TL_SHADOW_OPS CONFIGURE_DEPENDS ${TL_SHADOW_CORPUS}/*.ops)
foreach(ops ${TL_SHADOW_OPS})
  get_filename_component(name ${ops} NAME_WE)
  add_test(NAME shadow_replay_${name} COMMAND shadow_fuzz ${ops})
  set_tests_properties(shadow_replay_${name} PROPERTIES ENVIRONMENT "${TL_SHADOW_ENV}" TIMEOUT 60)
endforeach()
