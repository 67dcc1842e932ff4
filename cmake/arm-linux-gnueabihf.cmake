# Cross-builds the Linux armhf program (32-bit ARMv7, hard float) with Debian's
# arm-linux-gnueabihf toolchain.
set(CMAKE_SYSTEM_PROCESSOR armv7)
set(RESULT_REPORT_DEBIAN_ARCHITECTURE armhf)
set(debian_triplet arm-linux-gnueabihf)
set(qemu_user_program qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-linux-cross.cmake)
