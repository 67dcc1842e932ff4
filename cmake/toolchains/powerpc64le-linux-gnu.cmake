# Cross-builds the Linux ppc64el program (64-bit little-endian POWER) with
# Debian's powerpc64le-linux-gnu toolchain.
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(RESULT_REPORT_DEBIAN_ARCHITECTURE ppc64el)
set(RESULT_REPORT_RPM_ARCHITECTURE ppc64le)
set(RESULT_REPORT_CONTROL_FLOW "")
set(RESULT_REPORT_DYNAMIC_LOADER /lib64/ld64.so.2)
set(debian_triplet powerpc64le-linux-gnu)
set(qemu_user_program qemu-ppc64le)
# POWER8, Debian's ppc64el baseline.
set(qemu_cpu power8)
include(${CMAKE_CURRENT_LIST_DIR}/debian-linux-cross.cmake)
