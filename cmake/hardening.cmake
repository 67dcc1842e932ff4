# The hardening Debian builds packages with: what `dpkg-buildflags` gives
# under DEB_BUILD_MAINT_OPTIONS=hardening=+all (Debian 13's dpkg adds the
# stack-clash and control-flow protection to Debian 12's), as the interface
# library result_report_hardening. The Linux programs link it, static ones
# too; the Windows program keeps what mingw-w64's linker gives it (ASLR with
# high entropy, DEP). The position independence dpkg-buildflags also gives
# is one of the link decisions (cmake/linking.cmake).

add_library(result_report_hardening INTERFACE)
if(WIN32 OR NOT CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
  return()
endif()

target_compile_options(result_report_hardening INTERFACE -fstack-protector-strong
                                                         -fstack-clash-protection)
# The processor's control-flow marking, where it has one (cmake/machine.cmake).
if(RESULT_REPORT_CONTROL_FLOW)
  target_compile_options(result_report_hardening INTERFACE ${RESULT_REPORT_CONTROL_FLOW})
endif()
# Fortified calls need the optimizer (glibc warns without it), and would hide
# the calls from the sanitizers' own checks.
if(NOT RESULT_REPORT_SANITIZE)
  target_compile_options(
    result_report_hardening
    INTERFACE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
endif()
# The program's relocations read-only once resolved, all of them at start-up.
target_link_options(result_report_hardening INTERFACE LINKER:-z,relro LINKER:-z,now)
