# Cross-builds the Linux armel program (32-bit ARMv5TE, soft float, for the
# ARM11 of a Raspberry Pi Zero or 1 and older ARMs, which the armhf program's
# ARMv7 does not run on) with Debian's arm-linux-gnueabi toolchain.
set(CMAKE_SYSTEM_PROCESSOR armv5te)
set(RESULT_REPORT_DEBIAN_ARCHITECTURE armel)
set(RESULT_REPORT_RPM_ARCHITECTURE armv5tel)
set(RESULT_REPORT_CONTROL_FLOW "")
set(RESULT_REPORT_DYNAMIC_LOADER /lib/ld-linux.so.3)
set(debian_triplet arm-linux-gnueabi)
set(qemu_user_program qemu-arm)
# ARM926EJ-S: ARMv5TE, Debian's armel baseline.
set(qemu_cpu arm926)
include(${CMAKE_CURRENT_LIST_DIR}/debian-linux-cross.cmake)
