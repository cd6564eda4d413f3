# Helpers shared by every module folder.
#
# kw_module(<target> [DEPS <libs...>] [NO_UNITY <files...>])
#   A static library of the folder's *.cpp/*.c files (not its tests/, bench/ or fuzz/),
#   linked into the deliverables. Sources are globbed so that adding a unit needs no edit here.
#   The library is built in unity batches (kw_unity): the files named in NO_UNITY are
#   compiled on their own.
#
# kw_unity(<target> [NO_UNITY <files...>])
#   Builds the target's sources in batches of KW_UNITY_BATCH files, one translation unit per
#   batch, when KW_UNITY is on. A batch shares one compilation, so that the standard library's
#   inline code is compiled and optimised once per batch rather than once per file; the price
#   is that names with internal linkage (static, anonymous namespace) and macros of the files
#   in one batch meet. Such names must be unique in the module; a file that must keep a name
#   another file uses is listed in NO_UNITY.
#
# kw_tests([LIBS <libs...>] [PREFIX <prefix>] [OWN <stems...>] [SUPPORT <sources...>]
#          [NO_UNITY <stems...>])
#   One test program, <prefix>_tests, for the folder's tests/*_test.cpp (one link per folder
#   rather than per file). Each file is still its own
#   ctest entry, <prefix>_<stem>, run in a process of its own that runs only that file's tests
#   (--test_file, see testing/test_main.cpp), with its own private registry and folders. The
#   files named in OWN (stems, e.g. resource_test) get a program of their own,
#   <prefix>_<stem>, for tests that need the program image to themselves (its resources or
#   its file name). <prefix> is the folder's path with '_' for '/'. The target <prefix>_<stem>
#   of a file builds the program that holds it. SUPPORT sources go into every test program of
#   the folder (the services its tests run with, installed before the first test); a SUPPORT
#   source declared with kw_support_libs brings its libraries. The shared program's test files
#   are compiled in unity batches like a library's; the stems in NO_UNITY, and the files that
#   cmake/KwTestsApart.txt lists, are compiled on their own.
#
# kw_test_split(<stem> <part> <filter> [<part> <filter>...])
#   Called before kw_tests: the file <stem>'s tests run as several ctest entries instead of one,
#   <prefix>_<stem>_<part> for the tests the gtest filter selects and <prefix>_<stem>_rest for
#   all the others (so a test added later still runs), each in a process of its own. For a file
#   whose tests together take too long for one entry.
#
# kw_support_libs(<source> <libs...>)
#   The libraries a test support source needs, linked into every test program it goes into.
#
# kw_fuzz(<name> SOURCE <file> CORPUS <folder> LIBS <libs...>)
#   A libFuzzer target in a Clang build with KW_FUZZ=ON. In every build with tests, its corpus
#   is replayed instead: the source is linked into the folder's test program, which runs each
#   input once (ctest entry <prefix>_fuzz_<name>), so saved crashes stay fixed without a
#   fuzzing run.
#
# kw_program_part(<target...>)
#   Marks a target that must be in the program folder for the program to run (plug-ins,
#   language libraries); building trel40 builds them.
#
# kw_run_test(NAME <name> COMMAND <program> [ARGS <args...>] RC <code> [OUT <regex>]
#             [ERR <regex>])
#   A ctest entry that runs a program and checks its exit code and what it printed.

function(kw_unity target)
  cmake_parse_arguments(A "" "" "NO_UNITY" ${ARGN})
  if(NOT KW_UNITY)
    return()
  endif()
  # The batches are written once the folder's CMakeLists.txt has run, so that the source
  # properties it sets after kw_module (SKIP_UNITY_BUILD_INCLUSION, per-file COMPILE_OPTIONS)
  # keep those files out of the batches.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _kw_unity_write [[${target}]] [[${A_NO_UNITY}]])")
endfunction()

function(_kw_unity_write target no_unity)
  # The batches are written here rather than by CMake's own unity build, which includes each
  # file by its absolute path: a batch that names its files from the source root reads the same
  # in every clone and build folder, so the compiler cache serves one clone's objects to another.
  get_target_property(srcs ${target} SOURCES)
  get_target_property(srcdir ${target} SOURCE_DIR)
  set(skip "")
  foreach(f ${no_unity})
    get_filename_component(abs ${f} ABSOLUTE BASE_DIR ${srcdir})
    list(APPEND skip ${abs})
  endforeach()
  foreach(s ${srcs})
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${srcdir})
    get_source_file_property(own_skip ${abs} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(own_options ${abs} COMPILE_OPTIONS)
    get_source_file_property(own_definitions ${abs} COMPILE_DEFINITIONS)
    if(own_skip OR own_options OR own_definitions)
      list(APPEND skip ${abs})
    endif()
  endforeach()
  foreach(lang cpp c)
    set(members "")
    foreach(s ${srcs})
      get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${srcdir})
      get_filename_component(ext ${abs} LAST_EXT)
      if(ext STREQUAL ".${lang}" AND NOT abs IN_LIST skip)
        list(APPEND members ${abs})
      endif()
    endforeach()
    set(index 0)
    set(count 0)
    set(content "")
    list(LENGTH members total)
    set(seen 0)
    foreach(m ${members})
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${m})
      if(rel MATCHES "^\\.\\.")
        set(rel ${m})
      endif()
      string(APPEND content "#include \"${rel}\"\n")
      math(EXPR count "${count} + 1")
      math(EXPR seen "${seen} + 1")
      if(count EQUAL KW_UNITY_BATCH OR seen EQUAL total)
        set(batch ${CMAKE_CURRENT_BINARY_DIR}/Unity/${target}_${index}.${lang})
        file(CONFIGURE OUTPUT ${batch} CONTENT "/* generated: one unity batch */\n${content}" @ONLY)
        target_sources(${target} PRIVATE ${batch})
        math(EXPR index "${index} + 1")
        set(count 0)
        set(content "")
      endif()
    endforeach()
    if(members)
      set_source_files_properties(${members} PROPERTIES HEADER_FILE_ONLY ON)
    endif()
  endforeach()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# kw_layer(<target> DEPS <libs...>)
#   Declares a static library's place in the layers: the libraries it may call (kw_module does
#   it for its modules). The ctest entry `layering` (cmake/KwLayerCheck.sh) fails when a library
#   needs a symbol that only a library outside these, followed down, defines, and
#   `layering_module_includes` (cmake/KwModuleIncludeCheck.sh) when a file of its folder includes
#   a header of a module outside them.
function(kw_layer target)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY KW_LAYER_MODULES ${target})
  set_property(TARGET ${target} PROPERTY KW_LAYER_DEPS "${A_DEPS}")
endfunction()

function(kw_module target)
  cmake_parse_arguments(A "" "" "DEPS;NO_UNITY" ${ARGN})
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
    kw_unity(${target} NO_UNITY ${A_NO_UNITY})
    kw_layer(${target} DEPS ${A_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${A_DEPS})
    # Headers alone: no library for `layering` to read, but its folder's includes are checked.
    set_property(GLOBAL APPEND PROPERTY KW_HEADER_MODULES ${target})
    set_property(TARGET ${target} PROPERTY KW_LAYER_DEPS "${A_DEPS}")
  endif()
endfunction()

# The test program of the folder that calls kw_tests (or kw_fuzz).
function(_kw_tests_prefix out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/fuzz$" "" rel "${rel}")
  string(REPLACE "/" "_" prefix "${rel}")
  set(${out} ${prefix} PARENT_SCOPE)
endfunction()

# Adds sources and libraries to a test program, making it first if needed.
function(_kw_test_program exe)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TARGET ${exe})
    add_executable(${exe})
    target_link_libraries(${exe} PRIVATE kwtesting)
    target_precompile_headers(${exe} REUSE_FROM kwtesting)
    set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
                                            BUILD_RPATH "${KW_PROGRAM_DIR}")
  endif()
  target_sources(${exe} PRIVATE ${A_SOURCES})
  target_link_libraries(${exe} PRIVATE ${A_LIBS})
endfunction()

# A test program's ctest entry: ten minutes at most, and its name in KW_TEST_ENTRY, which
# names the entry in the list of skipped tests (testing/test_main.cpp, KW_SKIP_LOG). Set as an
# environment modification so that an entry's own ENVIRONMENT property keeps it.
function(_kw_test_entry name)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 ENVIRONMENT_MODIFICATION "KW_TEST_ENTRY=set:${name}")
endfunction()

function(kw_test_split stem)
  _kw_tests_prefix(prefix)
  set_property(GLOBAL PROPERTY "KW_TEST_SPLIT:${prefix}_${stem}" ${ARGN})
endfunction()

function(kw_support_libs source)
  set_property(GLOBAL PROPERTY "KW_SUPPORT_LIBS:${source}" ${ARGN})
endfunction()

# kw_shared_support(<sources...>)
#   Declares test support files that several folders' test programs link and that read nothing
#   a test program defines for itself: each is compiled once, into an object library.
function(kw_shared_support)
  foreach(source ${ARGN})
    set_property(GLOBAL PROPERTY "KW_SHARED_SUPPORT:${source}" ON)
  endforeach()
endfunction()

# The object library of a shared test support file, made by its first user.
function(_kw_support_objects out source)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${source})
  string(REGEX REPLACE "\\.[^.]*$" "" rel "${rel}")
  string(MAKE_C_IDENTIFIER "kwsupport_${rel}" target)
  if(NOT TARGET ${target})
    add_library(${target} OBJECT ${source})
    target_link_libraries(${target} PRIVATE kwtesting ${ARGN})
    target_precompile_headers(${target} REUSE_FROM kwtesting)
    # Compiled as the test programs' own files are: for an executable.
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${target} PRIVATE -fPIE)
  endif()
  set(${out} ${target} PARENT_SCOPE)
endfunction()

function(kw_tests)
  if(NOT KW_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "PREFIX" "LIBS;OWN;SUPPORT;NO_UNITY" ${ARGN})
  foreach(support IN LISTS A_SUPPORT)
    get_property(support_libs GLOBAL PROPERTY "KW_SUPPORT_LIBS:${support}")
    list(APPEND A_LIBS ${support_libs})
  endforeach()
  # A support file shared by several folders' test programs is compiled once, into an object
  # library each of them links: the same code, compiled with the first user's libraries' headers
  # (every test program reads the project's headers from the source root).
  set(support_sources)
  foreach(support IN LISTS A_SUPPORT)
    get_property(shared_support GLOBAL PROPERTY "KW_SHARED_SUPPORT:${support}")
    if(shared_support)
      _kw_support_objects(objects ${support} ${A_LIBS})
      list(APPEND support_sources $<TARGET_OBJECTS:${objects}>)
    else()
      list(APPEND support_sources ${support})
    endif()
  endforeach()
  if(NOT A_PREFIX)
    _kw_tests_prefix(A_PREFIX)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  set(shared)
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    if(stem IN_LIST A_OWN)
      set(exe ${A_PREFIX}_${stem})
      _kw_test_program(${exe} SOURCES ${src} ${support_sources} LIBS ${A_LIBS})
    else()
      set(exe ${A_PREFIX}_tests)
      list(APPEND shared ${src})
      # The file's name as a build target still builds the program that holds its tests.
      add_custom_target(${A_PREFIX}_${stem})
      add_dependencies(${A_PREFIX}_${stem} ${exe})
    endif()
    get_property(parts GLOBAL PROPERTY "KW_TEST_SPLIT:${A_PREFIX}_${stem}")
    if(parts)
      set(others "")
      while(parts)
        list(POP_FRONT parts part filter)
        add_test(NAME ${A_PREFIX}_${stem}_${part} COMMAND ${exe} --test_file=tests/${stem}.cpp
                                                          --gtest_filter=${filter})
        _kw_test_entry(${A_PREFIX}_${stem}_${part})
        string(APPEND others ":${filter}")
      endwhile()
      string(SUBSTRING "${others}" 1 -1 others)
      add_test(NAME ${A_PREFIX}_${stem}_rest COMMAND ${exe} --test_file=tests/${stem}.cpp --gtest_filter=-${others})
      _kw_test_entry(${A_PREFIX}_${stem}_rest)
    else()
      add_test(NAME ${A_PREFIX}_${stem} COMMAND ${exe} --test_file=tests/${stem}.cpp)
      _kw_test_entry(${A_PREFIX}_${stem})
    endif()
  endforeach()
  if(shared)
    _kw_test_program(${A_PREFIX}_tests SOURCES ${shared} ${support_sources} LIBS ${A_LIBS})
    # The shared program's test files are compiled in unity batches too: one batch compiles
    # the test framework's and the standard library's templates once for several files.
    get_target_property(batched ${A_PREFIX}_tests KW_TESTS_BATCHED)
    if(NOT batched)
      set_target_properties(${A_PREFIX}_tests PROPERTIES KW_TESTS_BATCHED ON)
      set(no_unity ${A_SUPPORT})
      foreach(stem ${A_NO_UNITY})
        list(APPEND no_unity tests/${stem}.cpp)
      endforeach()
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/KwTestsApart.txt)
      file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/KwTestsApart.txt apart REGEX "^[^#]")
      foreach(src ${shared})
        file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
        if(rel IN_LIST apart)
          list(APPEND no_unity ${src})
        endif()
      endforeach()
      kw_unity(${A_PREFIX}_tests NO_UNITY ${no_unity})
    endif()
  endif()
endfunction()

# The code of a test plug-in linked into several libraries, each adding the small file that
# names its behaviour: the object library <name>, and <name>_unsanitized for a library whose
# fault must reach the host as the real fault rather than as a sanitizer report. Without
# sanitizers the second is the first.
function(kw_test_plugin_code name source)
  set(variants ${name})
  if(KW_SANITIZE OR KW_TSAN)
    list(APPEND variants ${name}_unsanitized)
  endif()
  foreach(target ${variants})
    add_library(${target} OBJECT ${source})
    target_link_libraries(${target} PRIVATE platform)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden POSITION_INDEPENDENT_CODE ON)
  endforeach()
  if(KW_SANITIZE OR KW_TSAN)
    target_compile_options(${name}_unsanitized PRIVATE -fno-sanitize=all)
    set(${name}_unsanitized ${name}_unsanitized PARENT_SCOPE)
  else()
    set(${name}_unsanitized ${name} PARENT_SCOPE)
  endif()
endfunction()

function(kw_fuzz name)
  cmake_parse_arguments(A "" "SOURCE;CORPUS" "LIBS" ${ARGN})
  get_filename_component(src ${A_SOURCE} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(corpus ${A_CORPUS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(KW_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(${name} ${src})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${A_LIBS})
    set_target_properties(${name} PROPERTIES BUILD_RPATH "${KW_PROGRAM_DIR}")
  elseif(KW_BUILD_TESTS)
    # The target's entry point gets a name of its own so that several targets share the test
    # program; a generated test replays the corpus through it.
    _kw_tests_prefix(prefix)
    set(exe ${prefix}_tests)
    set(entry KwFuzzReplay_${name})
    set(replay ${CMAKE_CURRENT_BINARY_DIR}/${name}_replay.cpp)
    file(CONFIGURE OUTPUT ${replay} CONTENT [[
// Generated by kw_fuzz (cmake/KwBuild.cmake): replays the corpus of the fuzz target @name@.
#include <cstddef>
#include <cstdint>

#include "testing/fuzzreplay.h"

extern "C" int @entry@(const uint8_t* data, size_t size);

TEST(FuzzCorpus, @name@) { kwtest::ReplayCorpus("@corpus@", @entry@); }
]] @ONLY)
    _kw_test_program(${exe} SOURCES ${src} ${replay} LIBS ${A_LIBS})
    set_source_files_properties(${src} TARGET_DIRECTORY ${exe} PROPERTIES
                                COMPILE_DEFINITIONS "LLVMFuzzerTestOneInput=${entry}")
    add_test(NAME ${prefix}_fuzz_${name} COMMAND ${exe} --gtest_filter=FuzzCorpus.${name})
    _kw_test_entry(${prefix}_fuzz_${name})
  endif()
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

# kw_resources(<target> <script...> [LANG <script...>])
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
