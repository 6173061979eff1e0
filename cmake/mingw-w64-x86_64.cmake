# Cross build for 64-bit Windows with mingw-w64 (Debian's g++-mingw-w64-x86-64-posix), run under Wine.
# The POSIX-thread flavour of the compiler is the one with std::thread and std::mutex; libgcc, libstdc++
# and winpthread are linked statically (unless SKRILON_MINGW_SHARED_RUNTIME is set), so each test .exe
# runs under Wine (and on a bare Windows) without looking for the compiler's DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SKRILON_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SKRILON_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SKRILON_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${SKRILON_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${SKRILON_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static puts winpthread in as well; the -static-lib* flags say what is meant.
# SKRILON_MINGW_SHARED_RUNTIME=ON links the runtime as DLLs instead: the program built against a shared
# Qt (scripts/build-windows) does that, since Qt's DLLs use those DLLs and one process should hold one
# C++ runtime (one heap for operator new, one exception-handling state), not two.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SKRILON_MINGW_SHARED_RUNTIME)
if(NOT SKRILON_MINGW_SHARED_RUNTIME)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
endif()

# Test programs run under wine64 through a wrapper that keeps a Wine prefix in the build folder (made on
# first use), with the Russian locale (ANSI code page 1251) and a second drive letter on another
# filesystem. The wrapper is the emulator of every executable, so CTest needs nothing else.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${CMAKE_BINARY_DIR}/wine")
