# Builds the Linux arm64 programs as they ship: the static one of the tarball
# (arm64 preset) and the dynamic one of the .deb (arm64-deb preset).
#   cmake -D SOURCE_DIR=... -P arm64_programs.cmake
foreach(preset IN ITEMS arm64 arm64-deb)
  foreach(step IN ITEMS "--preset;${preset}" "--build;--preset;${preset}")
    execute_process(COMMAND "${CMAKE_COMMAND}" ${step} WORKING_DIRECTORY "${SOURCE_DIR}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endforeach()
