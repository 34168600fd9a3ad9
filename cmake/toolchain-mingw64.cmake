# Cross-compiling the Windows x86-64 launcher on Debian with MinGW-w64.
# The posix-threads compiler variant is the one with std::thread; the win32 one lacks it.
# LUNVAR_WINDOWS_DEPS names the folder where scripts/build-windows installed the
# third-party libraries built for Windows (OpenSSL, curl, libzip, GoogleTest).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LUNVAR_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LUNVAR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LUNVAR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_ASM_COMPILER ${LUNVAR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_RC_COMPILER ${LUNVAR_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${LUNVAR_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${LUNVAR_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT LUNVAR_WINDOWS_DEPS AND DEFINED ENV{LUNVAR_WINDOWS_DEPS})
  set(LUNVAR_WINDOWS_DEPS $ENV{LUNVAR_WINDOWS_DEPS})
endif()
set(LUNVAR_WINDOWS_DEPS "${LUNVAR_WINDOWS_DEPS}" CACHE PATH "Prefix of the third-party libraries built for Windows")
# try_compile projects see the toolchain again; hand them the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LUNVAR_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${LUNVAR_MINGW_TRIPLE} ${LUNVAR_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must read only the Windows prefix, never the build machine's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "${LUNVAR_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(OPENSSL_ROOT_DIR ${LUNVAR_WINDOWS_DEPS})
set(OPENSSL_USE_STATIC_LIBS TRUE)

# One self-contained executable: no libstdc++, libgcc or winpthread DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# The static libraries' own system dependencies, which their pkg-config files list only as
# private: linked after every target's libraries, so the static link resolves in order. A
# cache entry made here comes before the platform's default list, which it includes.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LUNVAR_TOOLCHAIN_FOR_DEPS)
set(lunvar_system_libraries
    "-lws2_32 -lcrypt32 -lbcrypt -lkernel32 -luser32 -lgdi32 -lshell32 -lole32 -loleaut32 -luuid -lcomdlg32 -ladvapi32")
if(LUNVAR_TOOLCHAIN_FOR_DEPS)
  # The libraries themselves are built with this file too, before any of them exists.
  set(lunvar_link_libraries "${lunvar_system_libraries}")
else()
  set(lunvar_link_libraries "-L${LUNVAR_WINDOWS_DEPS}/lib -lcurl -lssl -lcrypto -lzip -lz ${lunvar_system_libraries}")
endif()
set(CMAKE_C_STANDARD_LIBRARIES "${lunvar_link_libraries}" CACHE STRING "Libraries linked into every C program")
set(CMAKE_CXX_STANDARD_LIBRARIES "${lunvar_link_libraries}" CACHE STRING "Libraries linked into every C++ program")

# Programs built for Windows run here under Wine (tests, discovery of GoogleTest cases).
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  # Debian keeps the 64-bit loader out of PATH; /usr/bin/wine would ask for wine32 first.
  find_program(LUNVAR_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(LUNVAR_WINE NAMES wine64 wine)
  if(LUNVAR_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${LUNVAR_WINE})
  endif()
endif()
