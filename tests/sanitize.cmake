# The shadow under the address and undefined-behaviour sanitizers, fed
# random output. Leak checks are off (they need ptrace, which containers
# often refuse), and so are printf checks: libvterm 0.1.4 formats one of
# its replies with an argument the checker reads as a string.
add_executable(shadow_fuzz
  ${CMAKE_CURRENT_SOURCE_DIR}/shadow_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/platform/kit/shadow_screen.cpp
  ${PROJECT_SOURCE_DIR}/platform/kit/shadow_feed.cpp
  ${PROJECT_SOURCE_DIR}/platform/kit/shadow_pen.cpp
  ${PROJECT_SOURCE_DIR}/platform/kit/overlay.cpp
  ${PROJECT_SOURCE_DIR}/platform/kit/otrk.cpp
  ${PROJECT_SOURCE_DIR}/platform/console/console.cpp
  ${PROJECT_SOURCE_DIR}/platform/console/cp437.cpp
  ${PROJECT_SOURCE_DIR}/platform/console/text.cpp
  ${PROJECT_SOURCE_DIR}/platform/console/render_ansi.cpp
  ${PROJECT_SOURCE_DIR}/platform/console/termcaps.cpp
  ${PROJECT_SOURCE_DIR}/platform/console/tty.cpp)
target_include_directories(shadow_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(shadow_fuzz PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=all -O1)
target_link_options(shadow_fuzz PRIVATE -fsanitize=address,undefined)
target_link_libraries(shadow_fuzz PRIVATE PkgConfig::VTERM PkgConfig::UTF8PROC PkgConfig::TINFO)
add_test(NAME shadow_fuzz COMMAND shadow_fuzz)
set_tests_properties(shadow_fuzz PROPERTIES
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:check_printf=0;UBSAN_OPTIONS=print_stacktrace=1"
  TIMEOUT 120)
