# Random-input checks under the address and undefined-behaviour sanitizers,
# one program per part that takes outside input (tests/fuzz/*.cpp), each
# over sanitized builds of the libraries it needs. Each runs for a few
# seconds (TL_FUZZ_SECONDS) from the inputs of the faults found so far.
set(TL_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -O1)
set(TL_SAN_ENV "ASAN_OPTIONS=detect_leaks=0:check_printf=0;UBSAN_OPTIONS=print_stacktrace=1;TL_FUZZ_SECONDS=5")

function(tl_san_library name)
  add_library(${name} STATIC EXCLUDE_FROM_ALL ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${TL_SAN_FLAGS})
  target_link_options(${name} INTERFACE -fsanitize=address,undefined)
endfunction()

tl_san_library(san_console ${TL_CONSOLE_SRC})
target_link_libraries(san_console PUBLIC PkgConfig::UTF8PROC PkgConfig::TINFO)
tl_san_library(san_kit ${TL_KIT_SRC})
target_link_libraries(san_kit PUBLIC san_console PkgConfig::VTERM util Threads::Threads)
tl_san_library(san_popup ${TL_POPUP_SRC})
target_link_libraries(san_popup PUBLIC san_kit)
file(GLOB TL_SAN_EXPORT_SRC CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/export/*.cpp)
list(FILTER TL_SAN_EXPORT_SRC EXCLUDE REGEX ".*/export/main\\.cpp$")
tl_san_library(san_export ${TL_SAN_EXPORT_SRC})
target_link_libraries(san_export PUBLIC san_console)

set(TL_FUZZ_LIBS
  keys san_console
  hotkey san_kit
  links san_popup
  cli san_popup
  paging san_popup
  tl2html san_export
  ctl san_kit)
while(TL_FUZZ_LIBS)
  list(POP_FRONT TL_FUZZ_LIBS part lib)
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_${part}.cpp)
    continue()
  endif()
  add_executable(fuzz_${part} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_${part}.cpp)
  target_compile_options(fuzz_${part} PRIVATE ${TL_SAN_FLAGS})
  target_link_libraries(fuzz_${part} PRIVATE ${lib})
  target_compile_definitions(fuzz_${part} PRIVATE TL_FUZZ_EXE="${CMAKE_BINARY_DIR}/typelark")
  add_test(NAME fuzz_${part} COMMAND fuzz_${part})
  set_tests_properties(fuzz_${part} PROPERTIES ENVIRONMENT "${TL_SAN_ENV}" TIMEOUT 60)
endwhile()
