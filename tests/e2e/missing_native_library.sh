#!/usr/bin/env bash
# The installer without its native library: it must not show its screen, must say why on
# standard error and must end with a failure status (and not hang).
# Usage: missing_native_library.sh <installer bundle folder>
set -euo pipefail
bundle=$1
scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT
cp -a "$bundle" "$scratch/Quillmere Installer.app"
rm -rf "$scratch/Quillmere Installer.app/native_builder.framework"
cd "$scratch"
unset QM_NATIVE_LIB_DIR
status=0
QT_QPA_PLATFORM=offscreen timeout 20 "$scratch/Quillmere Installer.app/Quillmere Installer" \
  >"$scratch/out" 2>"$scratch/err" || status=$?
cat "$scratch/err"
if [ "$status" = 0 ] || [ "$status" = 124 ]; then
  echo "FAILED: the installer ended with status $status (124: still running after 20 s)"
  exit 1
fi
grep -q "could not start" "$scratch/err" || { echo "FAILED: no reason on standard error"; exit 1; }
grep -q "native_lib.framework/native_lib" "$scratch/err" ||
  { echo "FAILED: the reason does not name the library looked for"; exit 1; }
echo "passed: status $status"
