#!/usr/bin/env bash
# Runs a GoogleTest program under Wine: wine-run-gtest.sh PREFIX PROGRAM [ARGS...]
# Its list of cases (--gtest_list_tests, which CMake's discovery asks for
# once the program is built) comes with Unix line ends, since the discovery
# reads it line by line and would keep Wine's carriage returns in the
# names; and as a listing changes nothing, one that fails is asked again
# (a build that keeps every core busy can keep Wine from starting programs
# for several seconds). A run of cases is passed on as it is, not piped:
# after a log-off Wine holds the output of the program open until every
# other program in the prefix has ended.
here=$(dirname "$0")
case " $* " in
  *" --gtest_list_tests "*)
    for attempt in 1 2 3 4 5; do
      rc=0
      list=$("$here/wine-run.sh" "$@") || rc=$?
      if [ "$rc" -eq 0 ]; then
        printf '%s\n' "$list" | sed 's/\r$//'
        exit 0
      fi
      echo "wine-run-gtest: listing $2 failed with $rc (attempt $attempt of 5)" >&2
      sleep "$attempt"
    done
    printf '%s\n' "$list"
    exit "$rc"
    ;;
  *) exec "$here/wine-run.sh" "$@" ;;
esac
