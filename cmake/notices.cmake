# The notices for what a statically linked program embeds of others' code:
# the C library and GCC's runtime on Linux, the mingw-w64 runtime and GCC's
# runtime on Windows. Each names the Debian package the library came from
# when this tree was configured, and its source package; names and licences
# come from packaging/sbom/third-party.json, as the bills of materials' do.
#   third_party_notices(OUTPUT)   writes OUTPUT for this build's platform

include("${PROJECT_SOURCE_DIR}/packaging/sbom/third-party.cmake")

# Sets <prefix>_binary ("libc6-dev 2.36-9"), <prefix>_source ("glibc 2.36-9")
# and <prefix>_source_request ("glibc=2.36-9") for the file the compiler
# prints for PRINT_OPTION (-print-file-name=libc.a). The source is the package
# named SOURCE_PATTERN: the binary package's own, or one its Built-Using
# names, as a cross-toolchain's packages do.
function(debian_origin prefix print_option source_pattern)
  execute_process(
    COMMAND "${CMAKE_CXX_COMPILER}" ${print_option}
    OUTPUT_VARIABLE library
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  file(REAL_PATH "${library}" library)
  find_program(DPKG_QUERY_PROGRAM dpkg-query)
  set(owner "")
  if(DPKG_QUERY_PROGRAM)
    execute_process(
      COMMAND "${DPKG_QUERY_PROGRAM}" --search "${library}"
      OUTPUT_VARIABLE owner
      ERROR_QUIET)
    string(REGEX MATCH "^[^:,]+" owner "${owner}")
  endif()
  if(NOT owner)
    message(WARNING "${library} is from no Debian package: the notices name the file alone")
    set(${prefix}_binary "(none: ${library} on the build machine)" PARENT_SCOPE)
    set(${prefix}_source "(unknown)" PARENT_SCOPE)
    set(${prefix}_source_request "(unknown)" PARENT_SCOPE)
    return()
  endif()
  execute_process(
    COMMAND
      "${DPKG_QUERY_PROGRAM}" --show
      "--showformat=\${Package};\${Version};\${source:Package};\${source:Version};\${Built-Using}"
      "${owner}"
    OUTPUT_VARIABLE fields COMMAND_ERROR_IS_FATAL ANY)
  list(GET fields 0 package)
  list(GET fields 1 version)
  list(GET fields 2 source)
  list(GET fields 3 source_version)
  list(GET fields 4 built_using)
  if(NOT source MATCHES "^(${source_pattern})$")
    string(REPLACE ", " ";" built_using "${built_using}")
    foreach(entry IN LISTS built_using)
      if(entry MATCHES "^([^ ]+) \\(= ([^)]+)\\)$")
        set(name "${CMAKE_MATCH_1}")
        set(name_version "${CMAKE_MATCH_2}")
        if(name MATCHES "^(${source_pattern})$")
          set(source "${name}")
          set(source_version "${name_version}")
        endif()
      endif()
    endforeach()
  endif()
  set(${prefix}_binary "${package} ${version}" PARENT_SCOPE)
  set(${prefix}_source "${source} ${source_version}" PARENT_SCOPE)
  set(${prefix}_source_request "${source}=${source_version}" PARENT_SCOPE)
endfunction()

function(read_notice_text variable file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "The third-party notices quote ${file}, which is missing")
  endif()
  file(READ "${file}" text)
  string(REGEX REPLACE "\n+$" "" text "${text}")
  set(${variable} "${text}" PARENT_SCOPE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
endfunction()

function(third_party_notices output)
  read_notice_text(gcc_exception_text
                   "${PROJECT_SOURCE_DIR}/packaging/licenses/GCC-RUNTIME-LIBRARY-EXCEPTION-3.1")
  third_party_record(libgcc gcc)
  debian_origin(libgcc -print-libgcc-file-name "${libgcc_source_pattern}")
  if(WIN32)
    third_party_record(crt mingw-w64)
    debian_origin(crt -print-file-name=libmingwex.a "${crt_source_pattern}")
    read_notice_text(crt_copyright_text "${crt_licence_texts}")
    # With the line ends Notepad expects, the quoted texts' too, which
    # configure_file's NEWLINE_STYLE leaves as they are.
    configure_file("${PROJECT_SOURCE_DIR}/packaging/notices/windows.txt.in" "${output}.lf" @ONLY)
    file(READ "${output}.lf" text)
    string(REPLACE "\n" "\r\n" text "${text}")
    set(written "")
    if(EXISTS "${output}")
      file(READ "${output}" written)
    endif()
    if(NOT written STREQUAL text)
      file(WRITE "${output}" "${text}")
    endif()
  else()
    third_party_record(libc glibc)
    debian_origin(libc -print-file-name=libc.a "${libc_source_pattern}")
    read_notice_text(lgpl_text /usr/share/common-licenses/LGPL-2.1)
    configure_file("${PROJECT_SOURCE_DIR}/packaging/notices/linux-static.txt.in" "${output}" @ONLY)
  endif()
endfunction()
