# Writes the .zip's README.txt: PREFACE (README.txt.in, beside this file,
# configured), then the man page PAGE as plain text, every line ended with
# CR LF. A step of the Windows tree's build (cmake/packaging.cmake), not of
# cpack's: the .zip installs the file it writes.
#   cmake -D GROFF=... -D PREFACE=... -D PAGE=... -D OUTPUT=... -P render-manual.cmake
# -Tascii with no escape sequences, bold or underlining (-P -cbou): the same
# bytes in every locale, readable in Notepad.
execute_process(
  COMMAND "${GROFF}" -man -Tascii -P -cbou "${PAGE}"
  OUTPUT_VARIABLE manual
  ERROR_VARIABLE warnings COMMAND_ERROR_IS_FATAL ANY)
if(warnings)
  message(FATAL_ERROR "groff: ${warnings}")
endif()
file(READ "${PREFACE}" preface)
string(STRIP "${manual}" manual)
string(REPLACE "\n" "\r\n" text "${preface}\n${manual}\n")
file(WRITE "${OUTPUT}" "${text}")
