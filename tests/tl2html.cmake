# tl2html: the in-process tests call the converter's library; the page
# reader and the terminal check drive the built program.
target_link_libraries(test_tl2html PRIVATE tlexport)

find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_test(NAME tl2html_pages
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tl2html_pages.py
          $<TARGET_FILE:tl2html> ${CMAKE_CURRENT_SOURCE_DIR}/tl2html)
add_test(NAME tl2html_terminal
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tl2html_terminal.py
          $<TARGET_FILE:tl2html>)

# The TAB rule is checked against the window, the editor and tl2html at once.
target_link_libraries(test_record PRIVATE tlexport)
