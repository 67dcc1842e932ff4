# Cross-builds the Linux i386 program (32-bit x86) with Debian's
# i686-linux-gnu toolchain.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(RESULT_REPORT_DEBIAN_ARCHITECTURE i386)
set(RESULT_REPORT_RPM_ARCHITECTURE i686)
# Debian builds i386 packages without x86's control-flow marking.
set(RESULT_REPORT_CONTROL_FLOW "")
set(RESULT_REPORT_DYNAMIC_LOADER /lib/ld-linux.so.2)
set(debian_triplet i686-linux-gnu)
set(qemu_user_program qemu-i386)
# A Pentium II: i686 without SSE, Debian's i386 baseline; the compilers of
# Debian 12 and 13 both target plain i686 with x87 floating point.
set(qemu_cpu pentium2)
include(${CMAKE_CURRENT_LIST_DIR}/debian-linux-cross.cmake)
