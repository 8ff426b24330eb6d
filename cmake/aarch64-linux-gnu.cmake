# Cross build for 64-bit ARM Linux with Debian's cross compiler. Libraries come from
# Debian's arm64 packages (multiarch: /usr/lib/aarch64-linux-gnu, headers in /usr/include);
# header-only packages are found where they lie for every architecture.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# pkg-config sees the arm64 .pc files and the architecture-independent ones only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# The tests run the ARM programs under user-mode emulation, with the loader and C library
# of Debian's arm64 packages (under /, brought by the arm64 -dev packages). The cross
# compiler's own copy under /usr/aarch64-linux-gnu can be another release of the C library,
# and a program whose loader and C library differ hangs in its first new thread.
find_program(MEMBAND_QEMU_AARCH64 qemu-aarch64-static)
if(MEMBAND_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MEMBAND_QEMU_AARCH64} -L /)
endif()
