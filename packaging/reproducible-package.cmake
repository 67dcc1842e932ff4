# Run by cpack after each package is made (CPACK_POST_BUILD_SCRIPTS): packs it
# again so that its bytes depend on its files alone, not on the order the
# file system lists the staging tree in, the file mode mask, the time zone or
# the file system's directory sizes. The packing itself is in
# repack-reproducibly.sh, beside this file.

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not set: the project's CPack config sets it")
endif()
find_program(BASH_PROGRAM bash REQUIRED)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  # CPack's own package is moved aside first: cpack goes on when this script
  # fails, so a failure must leave it no package to copy out.
  set(work "${package}.repack")
  file(REMOVE_RECURSE "${work}")
  get_filename_component(name "${package}" NAME)
  set(original "${work}/original/${name}")
  file(MAKE_DIRECTORY "${work}/original")
  file(RENAME "${package}" "${original}")
  if(package MATCHES "\\.deb$")
    set(input "${original}")
  else()
    # An archive is unpacked here, with libarchive as CPack packed it.
    set(input "${work}/tree")
    file(ARCHIVE_EXTRACT INPUT "${original}" DESTINATION "${input}")
  endif()
  execute_process(
    COMMAND "${BASH_PROGRAM}" "${CMAKE_CURRENT_LIST_DIR}/repack-reproducibly.sh" "${input}"
            "${package}" "${work}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${work}")
endforeach()
