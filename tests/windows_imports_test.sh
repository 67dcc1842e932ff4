#!/usr/bin/env bash
# The Windows program must run when copied alone: it may import only DLLs that
# every Windows has, none of the MinGW runtime's. And Windows must be able to
# place it anywhere in the 64-bit address space (ASLR with high entropy) and
# keep its data from being run (DEP).
#   windows_imports_test.sh PROGRAM.exe OBJDUMP
set -euo pipefail
program=$1 objdump=$2

headers=$("$objdump" -p "$program")
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr '[:upper:]' '[:lower:]' | sort)
echo "imports: ${imports//$'\n'/ }"
[ -n "$imports" ] || { echo "no imports found in $program" >&2; exit 1; }
unexpected=$(grep -vxE 'kernel32\.dll|msvcrt\.dll' <<<"$imports" || true)
if [ -n "$unexpected" ]; then
  echo "imports DLLs that a plain Windows lacks: ${unexpected//$'\n'/ }" >&2
  exit 1
fi

# objdump names each DllCharacteristics flag on a line of its own.
characteristics=$(sed -n '/^DllCharacteristics/,/^[^[:space:]]/p' <<<"$headers")
echo "DllCharacteristics: $(sed -n 's/^[[:space:]]\{1,\}//p' <<<"$characteristics" | tr '\n' ' ')"
for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
  grep -qx "[[:space:]]*$flag" <<<"$characteristics" || {
    echo "the program lacks DllCharacteristics $flag" >&2
    exit 1
  }
done
