# The time a build of these sources is dated. Everything dated in it (the man
# page, the Debian changelog, the files inside the packages) comes from here,
# so two builds of one commit are identical: SOURCE_DATE_EPOCH if set, else
# the commit's time, else the time CMakeLists.txt last changed, which a source
# archive keeps.
#
# Sets RESULT_REPORT_RELEASE_EPOCH (seconds since 1970), release_date
# (2026-12-20) and release_date_rfc2822 (Sun, 20 Dec 2026 02:40:13 +0000).

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(RESULT_REPORT_RELEASE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  set(epoch_from_environment ON)
else()
  set(epoch_from_environment OFF)
  find_package(Git QUIET)
  if(Git_FOUND)
    # Only the commit of these sources, not of a repository they sit inside.
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" rev-parse --show-toplevel
      OUTPUT_VARIABLE git_top_level
      OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET)
    file(REAL_PATH "${PROJECT_SOURCE_DIR}" source_dir)
    if(git_top_level STREQUAL source_dir)
      execute_process(
        COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" log -1 --format=%ct
        OUTPUT_VARIABLE RESULT_REPORT_RELEASE_EPOCH
        OUTPUT_STRIP_TRAILING_WHITESPACE
        ERROR_QUIET)
    endif()
  endif()
  if(NOT RESULT_REPORT_RELEASE_EPOCH)
    file(TIMESTAMP "${PROJECT_SOURCE_DIR}/CMakeLists.txt" RESULT_REPORT_RELEASE_EPOCH "%s" UTC)
  endif()
endif()
if(NOT RESULT_REPORT_RELEASE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be seconds since 1970, "
                      "not '${RESULT_REPORT_RELEASE_EPOCH}'")
endif()

# string(TIMESTAMP) formats the time SOURCE_DATE_EPOCH names.
set(ENV{SOURCE_DATE_EPOCH} "${RESULT_REPORT_RELEASE_EPOCH}")
string(TIMESTAMP release_date "%Y-%m-%d" UTC)
string(TIMESTAMP release_date_rfc2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)
if(NOT epoch_from_environment)
  unset(ENV{SOURCE_DATE_EPOCH})
endif()
