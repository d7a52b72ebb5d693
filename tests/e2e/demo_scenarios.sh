#!/usr/bin/env bash
# End to end: the real "Quillmere Installer" (demo build) against the local release server, the
# Sentry sink and the native library stand-in, once per outcome: installed (twice in a row, the
# second over the first), a crash by SIGSEGV during the download that the next start reports, a
# connection cut twice and resumed, each kind of dialog (network, generic, permission when root)
# as the screen shows it, and the refusals of a signed release.
set -euo pipefail
cd "$(dirname "$0")/../.."

check() {
  local scenario=$1 output
  shift
  if ! output=$(scripts/demo --no-setup --scenario "$scenario" 2>&1); then
    printf '%s\n' "$output"
    echo "FAILED: scripts/demo --scenario $scenario exited non-zero"
    exit 1
  fi
  for expected in "$@"; do
    if ! grep -qF -- "$expected" <<<"$output"; then
      printf '%s\n' "$output"
      echo "FAILED: scripts/demo --scenario $scenario did not say: $expected"
      exit 1
    fi
  done
  echo "passed: $scenario"
}

rm -rf build/demo-run/Applications
check normal "quit with status 0" "signature checks out" "demo application started" \
  "temporary download folder is gone"
check normal "replaced the installation of an earlier run" "demo application started"
check crash-during-download "died by that signal" "left one crash report" \
  "reached the Sentry sink once" "first attempt's breadcrumbs" "crash cache folder is empty" \
  "quit with status 0" "demo application started" "temporary download folder is gone"
check flaky-network "cut the download twice" "signature checks out" "demo application started"
check server-error "network error dialog" "Nothing was installed" "status 500"
check no-release "generic error dialog" "Nothing was installed"
check tampered-image "network error dialog" "Code signature of" "Nothing was installed" \
  "temporary download folder is gone"
# Signed releases: each refusal before the download, and a download of other bytes than signed.
check rollback "generic error dialog" "older than the installed build 142" "Nothing was installed"
check tampered-manifest "generic error dialog" "no valid signature" "Nothing was installed"
check wrong-size "network error dialog" "but the signed image size is" "Nothing was installed" \
  "temporary download folder holds no partial image"
# Updates by ranges: the changed files only, and the whole image when the host ignores ranges.
check update "only the changed files by byte ranges" "Sentry sink received no event" \
  "signature checks out" "demo application started" "temporary download folder is gone"
check update-fallback "fell back to the whole image" "Sentry sink received no event" \
  "signature checks out" "demo application started"
if [ "$(id -u)" -eq 0 ]; then
  check authorization-refused "permission error dialog" "The authorization was canceled by the user"
else
  echo "skipped: authorization-refused (needs root)"
fi
