# SPDX-License-Identifier: BSD-3-Clause
# Cross build for 64-bit Windows with Debian's mingw-w64 (packages gcc-mingw-w64-x86-64 and
# g++-mingw-w64-x86-64):
#   cmake -S . -B build-win64 --toolchain cmake/mingw-w64-x86_64.cmake
# The posix thread variant of the compilers, whose C++ library has std::thread and std::mutex.
# Everything links statically: vostrane.cm, korvel.exe and sdfig.exe import nothing but the
# system's DLLs, since Windows looks for a library's own imports beside the program that loads it,
# never beside the library.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
# Test programs run under wine (Debian's package wine); ctest finds it through this.
find_program(VOSTRANE_WINE wine)
if(VOSTRANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VOSTRANE_WINE})
endif()
