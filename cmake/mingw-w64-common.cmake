# Shared by the mingw-w64 toolchain files, which set PINDREL_MINGW_TRIPLET first.
set(CMAKE_C_COMPILER ${PINDREL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PINDREL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${PINDREL_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PINDREL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No mingw runtime DLLs to ship or to find under wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# The loader of the right width: Debian's `wine` wrapper picks the 32-bit one once wine32 is
# installed, which cannot start a 64-bit program (nor anything where the kernel runs no
# 32-bit code).
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  find_program(PINDREL_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
else()
  find_program(PINDREL_WINE NAMES wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
endif()
if(PINDREL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PINDREL_WINE})
endif()
