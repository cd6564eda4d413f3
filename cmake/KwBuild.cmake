# Helpers shared by every module folder.
#
# kw_module(<target> [DEPS <libs...>])
#   A static library of the folder's *.cpp/*.c files (not its tests/, bench/ or fuzz/),
#   linked into the deliverables. Sources are globbed so that adding a unit needs no edit here.
#
# kw_tests([LIBS <libs...>])
#   One test program per tests/*_test.cpp of the folder, each a ctest entry.
#
# kw_program_part(<target...>)
#   Marks a target that must be in the program folder for the program to run (plug-ins,
#   language libraries); building trel40 builds them.
#
# kw_run_test(NAME <name> COMMAND <program> [ARGS <args...>] RC <code> [OUT <regex>]
#             [ERR <regex>])
#   A ctest entry that runs a program and checks its exit code and what it printed.

function(kw_module target)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  # Modules below kernel/ are linked whole into the kernel library.
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${PROJECT_SOURCE_DIR}/kernel/" kw_in_kernel)
  if(kw_in_kernel EQUAL 0)
    set_property(GLOBAL APPEND PROPERTY KW_KERNEL_MODULES ${target})
  endif()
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

function(kw_program_part)
  set_property(GLOBAL APPEND PROPERTY KW_PROGRAM_PARTS ${ARGN})
endfunction()

function(kw_run_test)
  if(NOT KW_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "NAME;COMMAND;RC;OUT;ERR" "ARGS" ${ARGN})
  set(checks -DEXPECT_RC=${A_RC})
  if(DEFINED A_OUT)
    list(APPEND checks "-DEXPECT_OUT=${A_OUT}")
  endif()
  if(DEFINED A_ERR)
    list(APPEND checks "-DEXPECT_ERR=${A_ERR}")
  endif()
  add_test(NAME ${A_NAME}
           COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${A_COMMAND}> ${checks}
                   -P ${PROJECT_SOURCE_DIR}/cmake/KwRunCheck.cmake -- ${A_ARGS})
endfunction()

# kw_resources(<target> <script...> [LANG <lang-script...>])
#   Compiles the module's resource scripts (platform/tools/kwrc.cpp describes the format)
#   into a generated source linked into <target>, where the layer finds them through the
#   module handle; an executable exports that one symbol for it. LANG scripts make the
#   module's language library, "<file name without extension>.LNG" beside it. A script
#   fault fails the build with its file and line.
function(kw_resources target)
  cmake_parse_arguments(A "" "" "LANG" ${ARGN})
  set(scripts)
  foreach(s ${A_UNPARSED_ARGUMENTS})
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND scripts ${abs})
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  add_custom_command(OUTPUT ${out}
                     COMMAND kwrc --cpp ${out} --depfile ${out}.d ${scripts}
                     DEPENDS kwrc ${scripts}
                     DEPFILE ${out}.d
                     COMMENT "Compiling the resources of ${target}"
                     VERBATIM)
  target_sources(${target} PRIVATE ${out})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_link_options(${target} PRIVATE "LINKER:--export-dynamic-symbol=PlatformResourceBlock_1")
  endif()
  if(A_LANG)
    set(langs)
    foreach(s ${A_LANG})
      get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      list(APPEND langs ${abs})
    endforeach()
    # The file's place depends on the built module, so it is made after it; kwrc leaves an
    # unchanged file alone.
    set(lng "$<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_PREFIX:${target}>$<TARGET_FILE_BASE_NAME:${target}>.LNG")
    add_custom_target(${target}_lng ALL
                      COMMAND kwrc --lng ${lng} ${langs}
                      DEPENDS kwrc ${langs} ${target}
                      COMMENT "Compiling the language library of ${target}"
                      VERBATIM)
  endif()
endfunction()
