#!/usr/bin/env bash
# Installs whatever is missing, builds both targets and runs every test under 64-bit
# Wine on a virtual display of the tests' own (CTest starts and stops it), then runs the
# shipped 32-bit saver itself through the 32-bit lane (tools/test-32bit.sh). Both parts
# always run; the command fails if either does.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/build.sh
status=0
ctest --preset test || status=$?
tools/test-32bit.sh || status=$?
exit "$status"
