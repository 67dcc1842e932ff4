# Cross-builds the Linux arm64 program with Debian's aarch64-linux-gnu toolchain.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(RESULT_REPORT_DEBIAN_ARCHITECTURE arm64)
set(RESULT_REPORT_RPM_ARCHITECTURE aarch64)
# Pointer authentication and branch target marking.
set(RESULT_REPORT_CONTROL_FLOW -mbranch-protection=standard)
set(RESULT_REPORT_DYNAMIC_LOADER /lib/ld-linux-aarch64.so.1)
set(debian_triplet aarch64-linux-gnu)
set(qemu_user_program qemu-aarch64)
# ARMv8.0-A, as in a Raspberry Pi 3.
set(qemu_cpu cortex-a53)
include(${CMAKE_CURRENT_LIST_DIR}/debian-linux-cross.cmake)
