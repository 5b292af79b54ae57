# Builds VantlePanel_BL.dll for the host's 32-bit Windows process with Debian's
# mingw-w64 (g++-mingw-w64-i686; scripts/bootstrap.sh --win32 installs it).
# The posix-threads variant: the win32 variant lacks std::mutex, std::thread
# and std::shared_mutex. The tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# libgcc, libstdc++ and winpthread linked in: as DLLs of their own beside the
# applet, LoadLibrary fails with error 126 in a host that does not ship them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
# Tests and probes run under Wine (scripts/wine.sh sets up its prefix).
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
