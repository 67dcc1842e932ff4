# Cross-builds the Linux arm64 program with Debian's aarch64-linux-gnu toolchain.
set(CMAKE_SYSTEM_NAME Linux)
# Names the tarball: result-report-VERSION-linux-aarch64.tar.gz.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
# Names the .deb and its Architecture field; dpkg here would name this machine's.
set(RESULT_REPORT_DEBIAN_ARCHITECTURE arm64)

set(aarch64_triplet aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${aarch64_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${aarch64_triplet}-g++)
set(CMAKE_STRIP ${aarch64_triplet}-strip)

set(CMAKE_FIND_ROOT_PATH /usr/${aarch64_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# How this build's programs run here: under Debian's qemu-user, with the cross
# toolchain's C library for a dynamically linked one. The tests read it from
# the cache, which FORCE keeps the same as this file.
find_program(QEMU_AARCH64_PROGRAM qemu-aarch64)
set(CMAKE_CROSSCOMPILING_EMULATOR "${QEMU_AARCH64_PROGRAM}" -L /usr/${aarch64_triplet}
    CACHE STRING "Runs this build's programs on this machine" FORCE)
