# Cross-builds the Linux armhf program (32-bit ARMv7, hard float) with Debian's
# arm-linux-gnueabihf toolchain.
set(CMAKE_SYSTEM_PROCESSOR armv7)
set(RESULT_REPORT_DEBIAN_ARCHITECTURE armhf)
set(RESULT_REPORT_RPM_ARCHITECTURE armv7hl)
set(RESULT_REPORT_CONTROL_FLOW "")
set(RESULT_REPORT_DYNAMIC_LOADER /lib/ld-linux-armhf.so.3)
set(debian_triplet arm-linux-gnueabihf)
set(qemu_user_program qemu-arm)
# The first ARMv7-A, without the hardware divide Debian's armhf does not assume.
set(qemu_cpu cortex-a8)
include(${CMAKE_CURRENT_LIST_DIR}/debian-linux-cross.cmake)
