# Builds and packs one row of cmake/shipped-builds.txt in TREE, as
# script/release does (script/pack), as the test fixture before the cases
# that run its program:
#   cmake -D SOURCE_DIR=... -D PRESET=... -D TREE=... -D RUNS=... -D PACKAGE=... \
#         -D PROGRAM=... -P shipped_build.cmake
# Writes into TREE/tools the launcher its toolchain file names
# (CMAKE_CROSSCOMPILING_EMULATOR) and the tree's objdump and windres, so the
# tests name none of them. Unpacks the .zip into TREE/unpacked, where PROGRAM
# must then be.

execute_process(COMMAND "${SOURCE_DIR}/script/pack" "${PRESET}" "${TREE}"
                        COMMAND_ERROR_IS_FATAL ANY)

function(read_cache name)
  file(STRINGS "${TREE}/CMakeCache.txt" entry REGEX "^${name}:[A-Z]+=")
  string(REGEX REPLACE "^[^=]*=" "" value "${entry}")
  set(${name} "${value}" PARENT_SCOPE)
endfunction()

# A script that runs COMMAND... with its own arguments after them.
function(write_command name)
  set(script "#!/bin/sh\nexec")
  foreach(word IN LISTS ARGN)
    string(REPLACE "'" "'\\''" word "${word}")
    string(APPEND script " '${word}'")
  endforeach()
  file(WRITE "${TREE}/tools/${name}" "${script} \"$@\"\n")
  file(CHMOD "${TREE}/tools/${name}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()

file(REMOVE_RECURSE "${TREE}/tools")
read_cache(CMAKE_CROSSCOMPILING_EMULATOR)
if(RUNS STREQUAL "native")
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    message(FATAL_ERROR "${PRESET} runs natively in cmake/shipped-builds.txt, but its toolchain "
                        "names an emulator: ${CMAKE_CROSSCOMPILING_EMULATOR}")
  endif()
elseif(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(FATAL_ERROR "${PRESET} runs through ${RUNS} in cmake/shipped-builds.txt, but its "
                      "toolchain file sets no CMAKE_CROSSCOMPILING_EMULATOR")
else()
  write_command(launcher ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()
read_cache(CMAKE_OBJDUMP)
write_command(objdump "${CMAKE_OBJDUMP}")
# CMake keeps the resource compiler it found, where a tree has one, with the
# compilers' settings rather than in the cache.
set(rc_compiler "${TREE}/CMakeFiles/${CMAKE_VERSION}/CMakeRCCompiler.cmake")
if(EXISTS "${rc_compiler}")
  include("${rc_compiler}")
  write_command(windres "${CMAKE_RC_COMPILER}")
endif()

if(PACKAGE STREQUAL "zip")
  file(GLOB zips "${TREE}/package/*.zip")
  list(LENGTH zips count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "cpack made ${count} .zip files, not one: ${zips}")
  endif()
  file(ARCHIVE_EXTRACT INPUT "${zips}" DESTINATION "${TREE}/unpacked")
endif()

if(NOT EXISTS "${PROGRAM}")
  file(GLOB_RECURSE held RELATIVE "${TREE}" "${TREE}/unpacked/*")
  message(FATAL_ERROR "${PRESET} made no ${PROGRAM}; unpacked: ${held}")
endif()
message(STATUS "${PRESET}: ${PROGRAM}")
