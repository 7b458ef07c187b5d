# Cross-building kavrel.exe for 64-bit Windows on Debian with MinGW-w64 (POSIX
# threads), against the libraries scripts/windows-deps builds into
# KAVREL_WINDOWS_PREFIX. Programs run under Wine, tests included.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# The compiler checks' own projects need it too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KAVREL_WINDOWS_PREFIX)
if(NOT KAVREL_WINDOWS_PREFIX)
  message(FATAL_ERROR "Set KAVREL_WINDOWS_PREFIX to the prefix scripts/windows-deps printed")
endif()
set(CMAKE_FIND_ROOT_PATH ${KAVREL_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(KAVREL_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KAVREL_WINE})
