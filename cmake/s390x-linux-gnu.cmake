# Cross-builds the Linux s390x program (IBM Z, big-endian) with Debian's
# s390x-linux-gnu toolchain.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(RESULT_REPORT_DEBIAN_ARCHITECTURE s390x)
set(debian_triplet s390x-linux-gnu)
set(qemu_user_program qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-linux-cross.cmake)
