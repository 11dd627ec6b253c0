# Every target of ours builds with -Wall -Wextra -Wpedantic -Werror. GCC 12's flow-based warnings
# misfire inside inlined libstdc++ code at -O2/-O3 (vector and string copies): by default they are
# reported but do not fail the build, so a host or a newer compiler is not stopped by one.
# QZBLE_WARNINGS_AS_ERRORS makes them errors too (CI's optimised build turns it on); a warning
# that is a proven false positive is then mended in the code, or silenced at that one place.
function(qzble_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  if(NOT QZBLE_WARNINGS_AS_ERRORS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
     AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
    target_compile_options(${target} PRIVATE
      -Wno-error=restrict -Wno-error=stringop-overread -Wno-error=stringop-overflow
      -Wno-error=array-bounds -Wno-error=maybe-uninitialized)
  endif()
endfunction()
