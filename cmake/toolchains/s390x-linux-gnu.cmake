# Cross-builds the Linux s390x program (IBM Z, big-endian) with Debian's
# s390x-linux-gnu toolchain.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(RESULT_REPORT_DEBIAN_ARCHITECTURE s390x)
set(RESULT_REPORT_RPM_ARCHITECTURE s390x)
set(RESULT_REPORT_CONTROL_FLOW "")
set(RESULT_REPORT_DYNAMIC_LOADER /lib/ld64.so.1)
set(debian_triplet s390x-linux-gnu)
set(qemu_user_program qemu-s390x)
# qemu's default processor: qemu-user cannot model Debian's baseline, the
# z196 ("Some features requested in the CPU model are not available", for
# z196-base too), whose crypto facilities qemu lacks.
set(qemu_cpu "")
include(${CMAKE_CURRENT_LIST_DIR}/debian-linux-cross.cmake)
