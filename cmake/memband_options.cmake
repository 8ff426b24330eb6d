# Compiler settings shared by every target of the project, as one interface target.
#
# The report depends on every double being rounded to nearest at double width:
# no fused multiply-add, no x87 extended precision, no reassociation.
add_library(memband_options INTERFACE)
add_library(memband::options ALIAS memband_options)

target_compile_features(memband_options INTERFACE cxx_std_20)
target_compile_options(memband_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow
  -ffp-contract=off
  $<$<BOOL:${MEMBAND_WERROR}>:-Werror>
  # GCC 12 reports std::string concatenation as overlapping memcpy (a false positive,
  # fixed in GCC 13).
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
  target_compile_options(memband_options INTERFACE -msse2 -mfpmath=sse)
endif()

if(WIN32)
  # One self-contained console executable: no runtime DLL beside it.
  target_link_options(memband_options INTERFACE -static)
  # Release programs carry no symbol table.
  target_link_options(memband_options INTERFACE $<$<CONFIG:Release>:-s>)
endif()

if(MEMBAND_SANITIZE)
  # Assertions are on in the sanitizer and fuzz builds, whatever the build type.
  target_compile_options(memband_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -UNDEBUG)
  target_link_options(memband_options INTERFACE -fsanitize=address,undefined)
endif()

if(MEMBAND_FUZZ)
  target_compile_options(memband_options INTERFACE -fsanitize=fuzzer-no-link)
endif()
