# The batch's lock contracts (GUARDED_BY, REQUIRES in src/batch), checked by
# clang's thread-safety analysis: every source of the batch compiled for
# its syntax alone with -Wthread-safety -Werror. Run as
#   cmake -DCLANGXX=... -DSOURCE_DIR=... -DINCLUDE_DIR=... -P thread_safety.cmake
file(GLOB sources ${SOURCE_DIR}/src/batch/*.cpp)
set(includes)
foreach(root batch conversion_api files errors codepage)
  list(APPEND includes -I${INCLUDE_DIR}/addrexport_${root})
endforeach()
foreach(source ${sources})
  execute_process(
    COMMAND ${CLANGXX} -std=c++20 -fsyntax-only -Wthread-safety -Werror
            -DADDREXPORT_VERSION="0" ${includes} ${source}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "thread-safety analysis failed on ${source}")
  endif()
endforeach()
