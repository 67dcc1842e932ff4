# Cross-builds the Windows x86-64 program with Debian's mingw-w64 toolchain.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# How this build's programs run here: under Wine, in a prefix of the build
# tree's own. The 64-bit loader itself where there is one (Debian 12's wine
# wrapper complains on stderr about a missing 32-bit Wine); Debian 13 has wine
# alone. The tests read it from the cache, which FORCE keeps the same as this
# file.
find_program(WINE_PROGRAM NAMES wine64 wine PATHS /usr/lib/wine)
find_program(WINESERVER_PROGRAM NAMES wineserver PATHS /usr/lib/wine)
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_LIST_DIR}/wine-launcher.sh" "${WINE_PROGRAM}" "${WINESERVER_PROGRAM}"
    "${CMAKE_BINARY_DIR}/wine-prefix"
    CACHE STRING "Runs this build's programs on this machine" FORCE)
