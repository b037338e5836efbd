# The batch's lock contracts (GUARDED_BY, REQUIRES in src/batch), checked by
# clang's thread-safety analysis: every source of every room of the batch
# compiled for its syntax alone with -Wthread-safety -Werror, against the
# include roots the build made. Run as
#   cmake -DCLANGXX=... -DSOURCE_DIR=... -DINCLUDE_DIR=... -P thread_safety.cmake
# A room with no source checked, or no include root found, fails: a move of
# the files must not leave the check passing on nothing.
file(GLOB rooms LIST_DIRECTORIES true ${SOURCE_DIR}/src/batch/*)
file(GLOB roots LIST_DIRECTORIES true ${INCLUDE_DIR}/addrexport_*)
if(NOT roots)
  message(FATAL_ERROR "no include root under ${INCLUDE_DIR}")
endif()
set(includes)
foreach(root ${roots})
  list(APPEND includes -I${root})
endforeach()
set(checked 0)
foreach(room ${rooms})
  if(NOT IS_DIRECTORY ${room})
    continue()
  endif()
  file(GLOB_RECURSE sources ${room}/*.cpp)
  if(NOT sources)
    message(FATAL_ERROR "no source to check in ${room}")
  endif()
  foreach(source ${sources})
    execute_process(
      COMMAND ${CLANGXX} -std=c++20 -fsyntax-only -Wthread-safety -Werror
              -DADDREXPORT_VERSION="0" ${includes} ${source}
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "thread-safety analysis failed on ${source}")
    endif()
    math(EXPR checked "${checked} + 1")
  endforeach()
endforeach()
if(checked LESS 9)
  message(FATAL_ERROR "only ${checked} sources of the batch checked")
endif()
message(STATUS "thread-safety analysis: ${checked} sources of the batch")
