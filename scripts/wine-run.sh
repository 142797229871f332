#!/usr/bin/env bash
# Runs a Windows program under Wine in the given prefix: wine-run.sh PREFIX PROGRAM [ARGS...]
# The prefix is made by wine-prefix.sh before the tests run.
. "$(dirname "$0")/wine-env.sh" "$1"
shift
exec wine "$@"
