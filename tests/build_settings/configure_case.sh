#!/usr/bin/env bash
# configure_case.sh accepted|refused TEXT [CMAKE ARGUMENTS...]: configures the settings probe with
# the arguments in a fresh folder and checks that it is accepted, or refused with TEXT in its
# message.
set -uo pipefail
expect=$1 text=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
output=$(cmake -S "$here/probe" -B "$work/build" "$@" 2>&1)
status=$?
if [[ $expect == accepted && $status -ne 0 ]]; then
  echo "refused, but should be accepted:"; echo "$output"; exit 1
fi
if [[ $expect == refused && $status -eq 0 ]]; then
  echo "accepted, but should be refused:"; echo "$output"; exit 1
fi
if [[ -n $text ]] && ! grep -qF -- "$text" <<<"$(tr -s ' \n' ' ' <<<"$output")"; then
  echo "the message does not say \"$text\":"; echo "$output"; exit 1
fi
echo "$expect as expected"
