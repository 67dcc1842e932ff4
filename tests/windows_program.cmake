# Makes the Windows program as users get it: configures and builds the windows
# preset, packages its .zip and unpacks it, so the Windows tests run the
# program from inside the .zip.
#   cmake -D SOURCE_DIR=... -D OUTPUT_DIR=... -D PROGRAM=... -P windows_program.cmake
# PROGRAM is where the unpacked .zip must hold the program.

set(PRESETS windows)
include("${CMAKE_CURRENT_LIST_DIR}/build_presets.cmake")

file(REMOVE_RECURSE "${OUTPUT_DIR}")
execute_process(COMMAND "${CMAKE_CPACK_COMMAND}" --preset windows -B "${OUTPUT_DIR}/package"
                WORKING_DIRECTORY "${SOURCE_DIR}" COMMAND_ERROR_IS_FATAL ANY)
file(GLOB zips "${OUTPUT_DIR}/package/*.zip")
list(LENGTH zips count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "cpack --preset windows made ${count} .zip files, not one: ${zips}")
endif()
file(ARCHIVE_EXTRACT INPUT "${zips}" DESTINATION "${OUTPUT_DIR}/unpacked")

if(NOT EXISTS "${PROGRAM}")
  file(RELATIVE_PATH wanted "${OUTPUT_DIR}/unpacked" "${PROGRAM}")
  file(GLOB_RECURSE held RELATIVE "${OUTPUT_DIR}/unpacked" "${OUTPUT_DIR}/unpacked/*")
  message(FATAL_ERROR "${zips} holds no ${wanted}, but: ${held}")
endif()
message(STATUS "Windows program: ${PROGRAM}")
