# The install, the Debian package, the shell completions and the man pages.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  add_test(NAME install_check
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/install_check.py ${CMAKE_BINARY_DIR})
  set_tests_properties(install_check PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
  add_test(NAME package_check
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/package_check.py ${CMAKE_BINARY_DIR})
  set_tests_properties(package_check PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  add_test(NAME completion_check
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/completion_check.py ${CMAKE_SOURCE_DIR})
  set_tests_properties(completion_check PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
  add_test(NAME docs_check
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/docs_check.py ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  set_tests_properties(docs_check PROPERTIES TIMEOUT 60)
endif()

# groff says nothing about a page that is well formed.
foreach(page typelark.1 tl2html.1)
  add_test(NAME man_${page}
    COMMAND sh -c "out=$(groff -man -ww -z \"$1\" 2>&1) && [ -z \"$out\" ] || { printf '%s\\n' \"$out\"; exit 1; }"
            sh ${CMAKE_SOURCE_DIR}/man/${page})
endforeach()
