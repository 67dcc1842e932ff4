# How the program links, each decision said once, as the interface library
# result_report_linking: the runtimes a dynamic program loads; static on
# Windows always, on Linux with RESULT_REPORT_STATIC; position-independent on
# Linux, so that ASLR places it; a static PIE's relative relocations packed.
# What the C library and the linker can do for a static program is asked of
# them in each static Linux tree, and cached, so that the tests read the
# answers from the tree (tests/package_test.sh):
#   RESULT_REPORT_STATIC_PIE          ON where the C library can start a
#                                     static PIE (has an rcrt1.o: Debian 13's
#                                     has it for machines whose Debian 12's
#                                     lacks), else OFF: the program is then
#                                     placed at a fixed address
#   RESULT_REPORT_PACKED_RELOCATIONS  ON where the static PIE's relative
#                                     relocations are packed (DT_RELR)

add_library(result_report_linking INTERFACE)

# Nothing in the program throws. Without exception tables it needs nothing of
# the C++ runtime, so a dynamic link, with --as-needed, loads the C library
# alone: loading libstdc++ would cost more than the whole program. The
# compiler's helpers it calls (64-bit division on 32-bit ARM) come from the
# static libgcc, so libgcc_s is not loaded either.
target_compile_options(result_report_linking
                       INTERFACE $<$<CXX_COMPILER_ID:GNU,Clang>:-fno-exceptions>)
if(NOT WIN32 AND NOT RESULT_REPORT_STATIC)
  target_link_options(result_report_linking INTERFACE LINKER:--as-needed -static-libgcc)
endif()

if(WIN32)
  # Static: copied alone to any Windows machine it must run, without the
  # MinGW runtime DLLs. No link time in the PE header, which would make every
  # build differ.
  target_link_options(result_report_linking INTERFACE -static LINKER:--no-insert-timestamp)
  return()
endif()

# Position-independent: a dynamic program links with -pie where the linker
# takes it, a static one with -static-pie below, which GCC would let -pie
# override.
if(CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
  set_property(TARGET result_report_linking PROPERTY INTERFACE_POSITION_INDEPENDENT_CODE ON)
  if(NOT RESULT_REPORT_STATIC)
    include(CheckPIESupported)
    check_pie_supported(LANGUAGES CXX)
  endif()
endif()
if(NOT RESULT_REPORT_STATIC)
  return()
endif()

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=rcrt1.o
                OUTPUT_VARIABLE static_pie_start OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_ABSOLUTE "${static_pie_start}")
  message(STATUS "No static PIE: the C library has no rcrt1.o")
  target_link_options(result_report_linking INTERFACE -static)
  set(RESULT_REPORT_STATIC_PIE OFF CACHE INTERNAL "")
  set(RESULT_REPORT_PACKED_RELOCATIONS OFF CACHE INTERNAL "")
  return()
endif()
set(RESULT_REPORT_STATIC_PIE ON CACHE INTERNAL "")
target_link_options(result_report_linking INTERFACE -static-pie)

# A static PIE relocates itself at start-up: packed relative relocations
# (DT_RELR) are a fraction of the table to read, where the linker packs them
# (it warns and ignores the option where it cannot) and the C library applies
# them (glibc from 2.36 names the GLIBC_ABI_DT_RELR version).
include(CheckLinkerFlag)
set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
check_linker_flag(CXX "LINKER:--fatal-warnings,-z,pack-relative-relocs"
                  RESULT_REPORT_LINKER_PACKS_RELOCATIONS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libc.so.6
                OUTPUT_VARIABLE shared_c_library OUTPUT_STRIP_TRAILING_WHITESPACE)
set(relr_version "")
if(IS_ABSOLUTE "${shared_c_library}")
  file(STRINGS "${shared_c_library}" relr_version REGEX "^GLIBC_ABI_DT_RELR$" LIMIT_COUNT 1)
endif()
if(RESULT_REPORT_LINKER_PACKS_RELOCATIONS AND relr_version)
  target_link_options(result_report_linking INTERFACE LINKER:-z,pack-relative-relocs)
  set(RESULT_REPORT_PACKED_RELOCATIONS ON CACHE INTERNAL "")
else()
  message(STATUS "Relative relocations not packed: the linker or the C library cannot")
  set(RESULT_REPORT_PACKED_RELOCATIONS OFF CACHE INTERNAL "")
endif()
