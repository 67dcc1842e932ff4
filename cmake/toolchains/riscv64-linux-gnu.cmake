# Cross-builds the Linux riscv64 program with Debian's riscv64-linux-gnu toolchain.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(RESULT_REPORT_DEBIAN_ARCHITECTURE riscv64)
set(RESULT_REPORT_RPM_ARCHITECTURE riscv64)
set(RESULT_REPORT_CONTROL_FLOW "")
set(RESULT_REPORT_DYNAMIC_LOADER /lib/ld-linux-riscv64-lp64d.so.1)
set(debian_triplet riscv64-linux-gnu)
set(qemu_user_program qemu-riscv64)
# A plain RV64GC (SiFive's U54), with none of the later extensions qemu's
# generic rv64 adds.
set(qemu_cpu sifive-u54)
include(${CMAKE_CURRENT_LIST_DIR}/debian-linux-cross.cmake)
