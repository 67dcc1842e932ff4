# Cross-builds the Linux s390x program (IBM Z, big-endian) with Debian's
# s390x-linux-gnu toolchain.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(s390x_triplet s390x-linux-gnu)
set(CMAKE_C_COMPILER ${s390x_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${s390x_triplet}-g++)
set(CMAKE_STRIP ${s390x_triplet}-strip)

set(CMAKE_FIND_ROOT_PATH /usr/${s390x_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Lets CMake and CTest run what this build makes, through Debian's qemu-user.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L /usr/${s390x_triplet})
