#!/usr/bin/env bash
# The Windows program must run when copied alone: it may import only DLLs that
# every Windows has, none of the MinGW runtime's.
#   windows_imports_test.sh PROGRAM.exe OBJDUMP
set -euo pipefail
program=$1 objdump=$2

imports=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort)
echo "imports: $(echo $imports)"
[ -n "$imports" ] || { echo "no imports found in $program" >&2; exit 1; }
unexpected=$(grep -vxE 'kernel32\.dll|msvcrt\.dll' <<<"$imports" || true)
if [ -n "$unexpected" ]; then
  echo "imports DLLs that a plain Windows lacks: $(echo $unexpected)" >&2
  exit 1
fi
