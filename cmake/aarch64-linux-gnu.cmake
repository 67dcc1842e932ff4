# Cross-builds the Linux arm64 program with Debian's aarch64-linux-gnu toolchain.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(RESULT_REPORT_DEBIAN_ARCHITECTURE arm64)
set(debian_triplet aarch64-linux-gnu)
set(qemu_user_program qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-linux-cross.cmake)
