# Configures and builds presets of the project from its source tree, as a test
# fixture does before the cases that run their programs.
#   cmake -D SOURCE_DIR=... -D "PRESETS=a;b" -P build_presets.cmake
# Also included by scripts that go on to package what was built.
foreach(preset IN LISTS PRESETS)
  foreach(step IN ITEMS "--preset;${preset}" "--build;--preset;${preset}")
    execute_process(COMMAND "${CMAKE_COMMAND}" ${step} WORKING_DIRECTORY "${SOURCE_DIR}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endforeach()
