# The facts about the Linux machine a tree builds for, each said once: a
# cross-build's toolchain file states them
# (cmake/toolchains/debian-linux-cross.cmake says which), a native tree takes
# them from this host. What its C library and linker can do for a static
# program is asked of them where the program links (cmake/linking.cmake).
# Cached, so that the tests read them from the tree (tests/package_test.sh).
#   RESULT_REPORT_DEBIAN_ARCHITECTURE  dpkg's name for the machine; empty
#                                      natively where there is no dpkg
#   RESULT_REPORT_CONTROL_FLOW         the compiler flag that marks branches
#                                      for the processor's control-flow checks,
#                                      as Debian builds with it; empty: none
#   RESULT_REPORT_DYNAMIC_LOADER       the dynamic loader a dynamic program
#                                      names; empty: whichever the compiler links
if(WIN32)
  return()
endif()

if(NOT CMAKE_CROSSCOMPILING)
  set(RESULT_REPORT_DEBIAN_ARCHITECTURE "")
  find_program(DPKG_PROGRAM dpkg)
  if(DPKG_PROGRAM)
    execute_process(COMMAND "${DPKG_PROGRAM}" --print-architecture
                    OUTPUT_VARIABLE RESULT_REPORT_DEBIAN_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  # The compiler knows only its own processor's kind of marking.
  include(CheckCXXCompilerFlag)
  set(RESULT_REPORT_CONTROL_FLOW "")
  foreach(flag -fcf-protection -mbranch-protection=standard)
    string(MAKE_C_IDENTIFIER "RESULT_REPORT_COMPILER_TAKES${flag}" accepted)
    check_cxx_compiler_flag(${flag} ${accepted})
    if(${accepted})
      set(RESULT_REPORT_CONTROL_FLOW ${flag})
      break()
    endif()
  endforeach()
  set(RESULT_REPORT_DYNAMIC_LOADER "")
endif()

foreach(fact DEBIAN_ARCHITECTURE CONTROL_FLOW DYNAMIC_LOADER)
  set(RESULT_REPORT_${fact} "${RESULT_REPORT_${fact}}" CACHE INTERNAL "" FORCE)
endforeach()
