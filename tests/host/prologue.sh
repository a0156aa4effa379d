# shellcheck shell=sh disable=SC2154,SC2034
# Sourced first by the host tests: stops on an unset variable, makes the scratch folder $tmp
# (/tmp/host_${scratch}_XXXXXX, removed at exit; the test sets scratch before), and fail(),
# which reports a failed check and marks the run failed ($failed).
set -u
tmp=$(mktemp -d "/tmp/host_${scratch}_XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
