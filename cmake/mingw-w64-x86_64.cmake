# Toolchain for 64-bit Windows: Debian's MinGW-w64 (posix threads), everything linked statically
# so that tovarctl.exe needs no DLL beside it, programs run under Wine, and the Windows builds
# of libusb and GoogleTest found in TOVARCTL_WINDOWS_PREFIX (scripts/build-windows makes them).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

set(TOVARCTL_WINDOWS_PREFIX "" CACHE PATH "Windows builds of libusb and GoogleTest")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOVARCTL_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${TOVARCTL_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config looks only at the Windows libraries, never at the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "${TOVARCTL_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

find_program(TOVARCTL_WINE64 wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TOVARCTL_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TOVARCTL_WINE64})
endif()
