# What a static Linux tree keeps for the .rpm that packaging/rpm/pack-rpm
# makes from its tarball: the rpmbuild recipe, in ${stage}/rpm, and rpm's
# name for the machine, cached so that pack-rpm reads it from the tree:
#   RESULT_REPORT_RPM_ARCHITECTURE  a cross-build's toolchain file states it
#                                   (cmake/toolchains/debian-linux-cross.cmake);
#                                   a native tree takes the processor's name,
#                                   which is rpm's on the machine built natively
# Included by cmake/packaging.cmake after CPack, whose names the tarball and
# its folder have.

if(CMAKE_CROSSCOMPILING)
  if(NOT RESULT_REPORT_RPM_ARCHITECTURE)
    message(FATAL_ERROR "${CMAKE_TOOLCHAIN_FILE} sets no RESULT_REPORT_RPM_ARCHITECTURE "
                        "(cmake/toolchains/debian-linux-cross.cmake)")
  endif()
else()
  set(RESULT_REPORT_RPM_ARCHITECTURE "${CMAKE_SYSTEM_PROCESSOR}")
endif()
set(RESULT_REPORT_RPM_ARCHITECTURE "${RESULT_REPORT_RPM_ARCHITECTURE}" CACHE INTERNAL "" FORCE)

# The changelog is dated as the Debian one, by the sources' time.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(rpm_callers_epoch "$ENV{SOURCE_DATE_EPOCH}")
endif()
set(ENV{SOURCE_DATE_EPOCH} "${RESULT_REPORT_RELEASE_EPOCH}")
string(TIMESTAMP rpm_changelog_date "%a %b %d %Y" UTC)
if(DEFINED rpm_callers_epoch)
  set(ENV{SOURCE_DATE_EPOCH} "${rpm_callers_epoch}")
else()
  unset(ENV{SOURCE_DATE_EPOCH})
endif()
# The License tag: the program's licence and those of what it embeds, the C
# library and GCC's runtime (cmake/notices.cmake).
third_party_licence(rpm_licence glibc gcc)
set(rpm_tarball_name "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/result-report.rpmbuild.in"
               "${stage}/rpm/result-report.rpmbuild" @ONLY)
