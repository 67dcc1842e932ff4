# What a Linux cross-build takes from Debian's cross toolchain for its
# machine. That machine's toolchain file sets these, then includes this:
#   CMAKE_SYSTEM_PROCESSOR             names the tarball,
#                                      result-report-VERSION-linux-PROCESSOR.tar.gz
#   RESULT_REPORT_DEBIAN_ARCHITECTURE  names the .deb and its Architecture
#                                      field; dpkg here would name this machine's
#   debian_triplet                     the toolchain's prefix, and its sysroot
#                                      under /usr
#   qemu_user_program                  the qemu-user program that runs its programs
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${debian_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${debian_triplet}-g++)
set(CMAKE_STRIP ${debian_triplet}-strip)

set(CMAKE_FIND_ROOT_PATH /usr/${debian_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# How this build's programs run here: under Debian's qemu-user, with the cross
# toolchain's C library for a dynamically linked one. The tests read it from
# the cache, which FORCE keeps the same as the toolchain file.
find_program(QEMU_USER_PROGRAM ${qemu_user_program})
set(CMAKE_CROSSCOMPILING_EMULATOR "${QEMU_USER_PROGRAM}" -L /usr/${debian_triplet}
    CACHE STRING "Runs this build's programs on this machine" FORCE)
