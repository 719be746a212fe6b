# Cross-compiling for 64-bit ARM Linux (a Raspberry Pi 3 or later) with
# Debian's cross compiler and the arm64 development packages installed
# through multiarch (scripts/setup.sh arm64):
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# The tests run under qemu-user: ctest starts each through the emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(BTTHERMO_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${BTTHERMO_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${BTTHERMO_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${BTTHERMO_CROSS_TRIPLE})
# The machine's pkg-config, reading the arm64 packages' files first.  The
# machine's own come last, for libsecret: its headers are the same for
# every machine (its development package cannot be installed for two at
# once) and the program opens the library only when it runs.
set(ENV{PKG_CONFIG_LIBDIR}
    /usr/lib/${BTTHERMO_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig:/usr/lib/x86_64-linux-gnu/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Multiarch: the arm64 libraries live in /usr/lib/aarch64-linux-gnu, their
# headers in /usr/include (shared with the machine's own).
set(CMAKE_FIND_ROOT_PATH /usr/${BTTHERMO_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
