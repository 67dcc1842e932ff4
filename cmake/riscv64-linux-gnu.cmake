# Cross-builds the Linux riscv64 program with Debian's riscv64-linux-gnu toolchain.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(RESULT_REPORT_DEBIAN_ARCHITECTURE riscv64)
set(debian_triplet riscv64-linux-gnu)
set(qemu_user_program qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-linux-cross.cmake)
