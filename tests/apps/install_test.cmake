# Installs the build tree BUILD into a fresh PREFIX and runs the installed programs there:
# memband --version (when MEMBAND is set) and memband_d, and looks for their man pages.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}): ${errors}")
endif()

function(expect_file path)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "the installation has no ${path}")
  endif()
endfunction()
expect_file(share/man/man1/memband_d.1)
expect_file(share/man/man1/memband_d_ms.1)

if(MEMBAND)
  execute_process(COMMAND "${PREFIX}/bin/memband" --version RESULT_VARIABLE status
    OUTPUT_VARIABLE out TIMEOUT 60)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "memband ${VERSION}\n")
    message(FATAL_ERROR "installed memband --version: status ${status}, printed '${out}'")
  endif()
  if(MAN_PAGES)
    expect_file(share/man/man1/memband.1)
  endif()
endif()

execute_process(COMMAND "${PREFIX}/bin/memband_d" RESULT_VARIABLE status OUTPUT_VARIABLE out
  TIMEOUT 300)
if(NOT status EQUAL 0 OR NOT out MATCHES "Triad: " OR NOT out MATCHES "Sum of c is")
  message(FATAL_ERROR "installed memband_d: status ${status}, printed:\n${out}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
