# Runs a program and checks its exit code and output: a ctest entry for a program whose exit
# code means more than pass or fail (ctest itself only tells zero from non-zero).
#   cmake -DPROGRAM=<file> -DEXPECT_RC=<n> [-DEXPECT_OUT=<regex>] [-DEXPECT_ERR=<regex>]
#         -P KwRunCheck.cmake -- <program arguments...>
set(args)
set(seen_marker FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(seen_marker)
    list(APPEND args "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(seen_marker TRUE)
  endif()
endforeach()

execute_process(COMMAND ${PROGRAM} ${args}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(fault "")
if(NOT rc STREQUAL EXPECT_RC)
  string(APPEND fault "exit code ${rc}, expected ${EXPECT_RC}\n")
endif()
if(DEFINED EXPECT_OUT AND NOT out MATCHES "${EXPECT_OUT}")
  string(APPEND fault "standard output does not match '${EXPECT_OUT}'\n")
endif()
if(DEFINED EXPECT_ERR AND NOT err MATCHES "${EXPECT_ERR}")
  string(APPEND fault "standard error does not match '${EXPECT_ERR}'\n")
endif()
if(fault)
  message(FATAL_ERROR "${PROGRAM} ${args}:\n${fault}--- stdout:\n${out}--- stderr:\n${err}")
endif()
