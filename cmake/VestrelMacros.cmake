# Adds each listed folder that holds a CMakeLists.txt, except those named in the
# cache list VESTREL_SKIP (for building a part of the tree while another is mid-change).
set(VESTREL_SKIP "" CACHE STRING "Folders to leave out of the build")
function(vestrel_add_subdirectories)
  foreach(dir IN LISTS ARGN)
    if(dir IN_LIST VESTREL_SKIP)
      continue()
    endif()
    if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_BINARY_DIR}/${dir})
    endif()
  endforeach()
endfunction()

# vestrel_library(NAME SOURCES ... LINKS ...): a static platform library.
function(vestrel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC vestrel_common ${ARG_LINKS})
endfunction()

# vestrel_test(NAME SOURCES ... LINKS ... [LABELS ...] [TIMEOUT s]):
# a Qt Test program registered with CTest; widgets run offscreen.
function(vestrel_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LINKS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE vestrel_common Qt6::Test ${ARG_LINKS})
  # Tests may write string literals as text: tables of cases stay readable.
  target_compile_options(${name} PRIVATE -UQT_NO_CAST_FROM_ASCII -DQT_RESTRICTED_CAST_FROM_ASCII)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    LABELS "${ARG_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VESTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
