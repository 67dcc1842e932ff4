# Cross-builds the Linux riscv64 program with Debian's riscv64-linux-gnu toolchain.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR riscv64)

set(riscv64_triplet riscv64-linux-gnu)
set(CMAKE_C_COMPILER ${riscv64_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${riscv64_triplet}-g++)
set(CMAKE_STRIP ${riscv64_triplet}-strip)

set(CMAKE_FIND_ROOT_PATH /usr/${riscv64_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Lets CMake and CTest run what this build makes, through Debian's qemu-user.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-riscv64 -L /usr/${riscv64_triplet})
