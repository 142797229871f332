#!/usr/bin/env bash
# The driver's ordinals are written in the .def files the linker reads as
# well as in driver.h's one list of the operations. Each .def that binds or
# stands in for the driver must hold the list's ten operations at the list's
# ordinals, and no other Drv_ entry; a slip there would bind the library to
# the wrong operation without a word from the linker.
set -euo pipefail
cd "$(dirname "$0")/.."
defs=(src/driver/X_UTW2.def sim/X_UTW2.def tap/X_UTW2.def tests/win/recording_driver.def bench/bench_driver.def)

list=$(sed -n 's/^ *X(\([A-Za-z_]*\), *\([0-9]*\)).*/Drv_\1 \2/p' src/driver/driver.h | sort)
count=$(printf '%s\n' "$list" | grep -c . || true)
if [ "$count" -ne 10 ]; then
  echo "check-driver-defs: src/driver/driver.h: found $count operations in PLCLINK_DRIVER_OPS, expected 10" >&2
  exit 1
fi
status=0
for def in "${defs[@]}"; do
  got=$(sed -n 's/^ *\(Drv_[A-Za-z_]*\)\(@[0-9]*\)\{0,1\} *@\([0-9]*\).*/\1 \3/p' "$def" | sort)
  if [ "$got" != "$list" ]; then
    echo "check-driver-defs: $def does not hold the driver's operations at their ordinals (< driver.h, > $def):" >&2
    diff <(printf '%s\n' "$list") <(printf '%s\n' "$got") >&2 || true
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "check-driver-defs: ${#defs[@]} .def files hold the ten operations at driver.h's ordinals"
exit $status
