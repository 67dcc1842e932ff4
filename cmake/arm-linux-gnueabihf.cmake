# Cross-builds the Linux armhf program (32-bit ARMv7, hard float) with
# Debian's arm-linux-gnueabihf toolchain.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7)

set(armhf_triplet arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${armhf_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${armhf_triplet}-g++)
set(CMAKE_STRIP ${armhf_triplet}-strip)

set(CMAKE_FIND_ROOT_PATH /usr/${armhf_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Lets CMake and CTest run what this build makes, through Debian's qemu-user.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/${armhf_triplet})
