#!/usr/bin/env bash
# Runs a GoogleTest program under Wine: wine-run-gtest.sh PREFIX PROGRAM [ARGS...]
# Its list of cases comes with Unix line ends: CMake's discovery reads it
# line by line and would keep Wine's carriage returns in the names. A run
# of cases is not piped: after a log-off Wine holds the output of the
# program open until every other program in the prefix has ended.
here=$(dirname "$0")
case " $* " in
  *" --gtest_list_tests "*)
    set -o pipefail
    "$here/wine-run.sh" "$@" | sed 's/\r$//'
    ;;
  *) exec "$here/wine-run.sh" "$@" ;;
esac
