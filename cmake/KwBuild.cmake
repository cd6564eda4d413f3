# Helpers shared by every module folder.
#
# kw_module(<target> [DEPS <libs...>])
#   A static library of the folder's *.cpp/*.c files (not its tests/, bench/ or fuzz/),
#   linked into the deliverables. Sources are globbed so that adding a unit needs no edit here.
#
# kw_tests([LIBS <libs...>])
#   One test program per tests/*_test.cpp of the folder, each a ctest entry.

function(kw_module target)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${A_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${A_DEPS})
  endif()
endfunction()

function(kw_tests)
  if(NOT KW_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "PREFIX" "LIBS" ${ARGN})
  if(NOT A_PREFIX)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE "/" "_" A_PREFIX "${rel}")
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    set(exe ${A_PREFIX}_${stem})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${A_LIBS} kwtesting)
    set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
                                            BUILD_RPATH "${KW_PROGRAM_DIR}")
    add_test(NAME ${exe} COMMAND ${exe})
    set_tests_properties(${exe} PROPERTIES TIMEOUT 600)
  endforeach()
endfunction()
