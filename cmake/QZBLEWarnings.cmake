function(qzble_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
    # GCC 12's flow-based warnings misfire inside inlined libstdc++ code at -O2/-O3 (vector and
    # string copies); keep them visible but do not fail the build on them.
    target_compile_options(${target} PRIVATE
      -Wno-error=restrict -Wno-error=stringop-overread -Wno-error=stringop-overflow
      -Wno-error=array-bounds -Wno-error=maybe-uninitialized)
  endif()
endfunction()
