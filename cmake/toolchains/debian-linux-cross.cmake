# What a Linux cross-build takes from Debian's cross toolchain for its
# machine. That machine's toolchain file states these facts, then includes
# this file:
#   CMAKE_SYSTEM_PROCESSOR             names the tarball,
#                                      result-report-VERSION-linux-PROCESSOR.tar.gz
#   RESULT_REPORT_DEBIAN_ARCHITECTURE  names the .deb and its Architecture
#                                      field; dpkg here would name this machine's
#   RESULT_REPORT_RPM_ARCHITECTURE     names the .rpm made from the tarball, and
#                                      its architecture (packaging/rpm/rpm.cmake)
#   RESULT_REPORT_CONTROL_FLOW         the compiler flag marking branches for
#                                      the processor's control-flow checks, as
#                                      dpkg-buildflags gives it; "" for none
#   RESULT_REPORT_DYNAMIC_LOADER       the loader the .deb's program names
#   debian_triplet                     the toolchain's prefix, and its sysroot
#                                      under /usr
#   qemu_user_program                  the qemu-user program that runs its programs
#   qemu_cpu                           the processor qemu models for them: the
#                                      oldest the Debian architecture supports,
#                                      so that "runs" means on that baseline;
#                                      "" for qemu's default, where qemu has no
#                                      model of the baseline (the file says why)
# cmake/machine.cmake adds what is asked of the toolchain itself.
foreach(fact CMAKE_SYSTEM_PROCESSOR RESULT_REPORT_DEBIAN_ARCHITECTURE RESULT_REPORT_CONTROL_FLOW
             RESULT_REPORT_DYNAMIC_LOADER debian_triplet
             qemu_user_program qemu_cpu)
  if(NOT DEFINED ${fact})
    message(FATAL_ERROR "${CMAKE_TOOLCHAIN_FILE} sets no ${fact} "
                        "(cmake/toolchains/debian-linux-cross.cmake)")
  endif()
endforeach()

set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${debian_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${debian_triplet}-g++)
set(CMAKE_STRIP ${debian_triplet}-strip)

set(CMAKE_FIND_ROOT_PATH /usr/${debian_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# How this build's programs run here: under Debian's qemu-user on the
# machine's baseline processor, with the cross toolchain's C library for a
# dynamically linked one. The tests read it from the cache, which FORCE keeps
# the same as the toolchain file.
find_program(QEMU_USER_PROGRAM ${qemu_user_program})
set(qemu_cpu_option "")
if(qemu_cpu)
  set(qemu_cpu_option -cpu ${qemu_cpu})
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR "${QEMU_USER_PROGRAM}" ${qemu_cpu_option} -L /usr/${debian_triplet}
    CACHE STRING "Runs this build's programs on this machine" FORCE)
