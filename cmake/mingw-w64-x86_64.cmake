# Cross-compiling for 64-bit Windows with Debian's mingw-w64:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# Every program is linked statically, so it runs on a bare Windows (or Wine)
# with no DLL beyond the system's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BTTHERMO_MINGW_PREFIX x86_64-w64-mingw32)
# The POSIX thread model: the link opens ports on threads of their own, and
# std::thread and std::mutex need it in this compiler (winpthreads is linked
# statically like the rest).
set(CMAKE_C_COMPILER ${BTTHERMO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BTTHERMO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${BTTHERMO_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${BTTHERMO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
