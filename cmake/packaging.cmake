# What ships beyond the program and its man page, and how CPack packs it.

# The one package each build tree makes, said here alone: a Windows tree the
# .zip; a static Linux tree the tarball, which runs on any Linux; a dynamic one
# the .deb, since Debian policy wants programs linked dynamically.
if(WIN32)
  set(RESULT_REPORT_PACKAGE zip)
  set(CPACK_GENERATOR ZIP)
elseif(RESULT_REPORT_STATIC)
  set(RESULT_REPORT_PACKAGE tarball)
  set(CPACK_GENERATOR TGZ)
else()
  set(RESULT_REPORT_PACKAGE deb)
  set(CPACK_GENERATOR DEB)
endif()

set(RESULT_REPORT_MAINTAINER
    "result-report maintainers <maintainers@result-report.example>"
    CACHE STRING "Maintainer named in the packages")

# LICENSE is the one copy of the licence; every package quotes it.
set(license_file "${PROJECT_SOURCE_DIR}/LICENSE")
file(READ "${license_file}" license_text)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${license_file}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" license_copyright "${license_text}")
set(license_holder "${CMAKE_MATCH_1}")
set(stage "${PROJECT_BINARY_DIR}/packaging")
include(cmake/notices.cmake)

if(WIN32)
  enable_language(RC)
  set(manifest "${PROJECT_SOURCE_DIR}/packaging/windows/result-report.exe.manifest")
  configure_file(packaging/windows/result-report.rc.in "${stage}/result-report.rc" @ONLY)
  target_sources(result-report PRIVATE "${stage}/result-report.rc")
  set_property(
    SOURCE "${stage}/result-report.rc"
    APPEND
    PROPERTY OBJECT_DEPENDS "${manifest}")

  # Beside the program, with the line ends Notepad expects.
  configure_file("${license_file}" "${stage}/LICENSE.txt" @ONLY NEWLINE_STYLE CRLF)
  # What only a Windows user needs, then the man page as plain text, with
  # the line ends Notepad expects: the behaviour is said once, in the page.
  find_program(GROFF_PROGRAM groff)
  if(NOT GROFF_PROGRAM)
    message(FATAL_ERROR "groff renders the .zip's README.txt: script/bootstrap windows-x86_64")
  endif()
  configure_file(packaging/windows/README.txt.in "${stage}/README-preface.txt" @ONLY)
  add_custom_command(
    OUTPUT "${stage}/README.txt"
    COMMAND
      "${CMAKE_COMMAND}" -D "GROFF=${GROFF_PROGRAM}" -D "PREFACE=${stage}/README-preface.txt" -D
      "PAGE=${man_page}" -D "OUTPUT=${stage}/README.txt" -P
      "${PROJECT_SOURCE_DIR}/packaging/windows/render-manual.cmake"
    DEPENDS "${stage}/README-preface.txt" "${man_page}"
            "${PROJECT_SOURCE_DIR}/packaging/windows/render-manual.cmake"
    VERBATIM)
  add_custom_target(windows_readme ALL DEPENDS "${stage}/README.txt")
  third_party_notices("${stage}/THIRD-PARTY-NOTICES.txt")
  install(FILES "${stage}/LICENSE.txt" "${stage}/README.txt" "${stage}/THIRD-PARTY-NOTICES.txt"
          DESTINATION .)
else()
  # /usr/share/doc/result-report as Debian policy wants it: the licence in its
  # machine-readable copyright format, and the changelog, gzipped without a
  # time stamp.
  string(FIND "${license_text}" "Permission is hereby granted" terms_start)
  string(SUBSTRING "${license_text}" ${terms_start} -1 license_terms)
  string(STRIP "${license_terms}" license_terms)
  string(REPLACE "\n\n" "\n.\n" license_terms "${license_terms}")
  string(REPLACE "\n" "\n " license_terms " ${license_terms}")
  configure_file(packaging/debian/copyright.in "${stage}/copyright" @ONLY)
  configure_file(packaging/debian/changelog.in "${stage}/changelog" @ONLY)
  add_custom_command(
    OUTPUT "${stage}/changelog.gz"
    COMMAND gzip -9 -n -c "${stage}/changelog" > "${stage}/changelog.gz"
    DEPENDS "${stage}/changelog"
    VERBATIM)
  add_custom_target(debian_changelog ALL DEPENDS "${stage}/changelog.gz")
  install(
    FILES "${stage}/copyright" "${stage}/changelog.gz"
    DESTINATION ${CMAKE_INSTALL_DOCDIR}
    COMPONENT debian
    EXCLUDE_FROM_ALL)
  install(
    FILES packaging/debian/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
    RENAME result-report
    COMPONENT debian
    EXCLUDE_FROM_ALL)

  # At the top of the tarball; not for `cmake --install` into a prefix. The
  # static program embeds the C library and GCC's runtime: their notices too.
  set(portable_files "${license_file}" "${PROJECT_SOURCE_DIR}/README.md")
  if(RESULT_REPORT_STATIC)
    third_party_notices("${stage}/THIRD-PARTY-NOTICES")
    list(APPEND portable_files "${stage}/THIRD-PARTY-NOTICES")
  endif()
  install(
    FILES ${portable_files}
    DESTINATION .
    COMPONENT portable
    EXCLUDE_FROM_ALL)

  # `--strip`, as CPack installs, strips as Debian policy says: also the
  # compiler's .comment and .note, which plain strip keeps. With binutils'
  # strip for Clang's program too: GNU ld links it, and llvm-strip 14 rejects
  # the static executables GNU ld makes.
  set(elf_strip "${CMAKE_STRIP}")
  if(elf_strip MATCHES "llvm-strip[^/]*$")
    find_program(GNU_STRIP strip REQUIRED)
    set(elf_strip "${GNU_STRIP}")
  endif()
  install(
    CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(
    COMMAND \"${elf_strip}\" --strip-unneeded --remove-section=.comment --remove-section=.note
            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:result-report>\"
    COMMAND_ERROR_IS_FATAL ANY)
endif()")
endif()

set(CPACK_PACKAGE_NAME result-report)
set(CPACK_PACKAGE_VENDOR "result-report maintainers")
# The facts a release names its downloads and metadata by, one a file, so
# that script/release copies them once and its steps never parse this tree.
file(WRITE "${CMAKE_BINARY_DIR}/facts/version" "${PROJECT_VERSION}\n")
file(WRITE "${CMAKE_BINARY_DIR}/facts/vendor" "${CPACK_PACKAGE_VENDOR}\n")
file(WRITE "${CMAKE_BINARY_DIR}/facts/homepage" "${PROJECT_HOMEPAGE_URL}\n")
file(WRITE "${CMAKE_BINARY_DIR}/facts/description" "${PROJECT_DESCRIPTION}\n")
set(CPACK_PACKAGE_CONTACT "${RESULT_REPORT_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "result-report writes its result line and a prompt to standard output, then\n\
waits for one key on standard input.")
set(CPACK_STRIP_FILES ON)
if(RESULT_REPORT_PACKAGE STREQUAL "tarball")
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" CPACK_SYSTEM_NAME)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(CMAKE_CROSSCOMPILING AND NOT WIN32)
  # dpkg would name this machine's architecture; the package is for the target's.
  if(NOT RESULT_REPORT_DEBIAN_ARCHITECTURE)
    message(FATAL_ERROR "The toolchain file sets no RESULT_REPORT_DEBIAN_ARCHITECTURE")
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${RESULT_REPORT_DEBIAN_ARCHITECTURE}")
  # dpkg-shlibdeps knows only this machine's libraries: the dependency on libc6
  # is derived from the program itself, at packing time.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(packed_program "${PROJECT_BINARY_DIR}/result-report")
endif()
# Read by cpack for each generator: which components go into which package.
# Each package packed again, the same bytes from the same files wherever built.
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/packaging/reproducible-package.cmake")
configure_file(packaging/cpack-project-config.cmake.in "${stage}/cpack-project-config.cmake" @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${stage}/cpack-project-config.cmake")
include(CPack)

# The tarball's program also ships as an .rpm, made from the tarball itself.
if(RESULT_REPORT_PACKAGE STREQUAL "tarball")
  include(packaging/rpm/rpm.cmake)
endif()
