#!/usr/bin/env bash
# The demo: builds plcmsg.exe, plclink.dll and the simulated X_UTW2.dll, then
# exchanges a message under Wine twice: on a plain driver, and on the HSL
# driver with its first answer dropped, so that the library's resend shows.
# Third, that HSL session is recorded through the tap, summarised by
# plctrace, and replayed at the desk by a simulator that has only the trace.
#   PLCLINK_DEMO_PRESET=win32|win64 (default win64), PLCLINK_DEMO_TREE=dir
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${PLCLINK_DEMO_PRESET:-win64}
tree=${PLCLINK_DEMO_TREE:-build/$preset}

echo "== building plcmsg.exe, plclink.dll and the simulator ($preset, $tree)"
cmake --preset "$preset" -B "$tree" >/dev/null
if ! log=$(cmake --build "$tree" --target plcmsg plcsim plclink plctap plctrace 2>&1); then
    echo "$log"
    exit 1
fi
tail -n 1 <<<"$log"
prefix=$(realpath -m "$tree/wineprefix")
bash scripts/wine-prefix.sh "$prefix"
mkdir -p "$tree/demo"

plcmsg() {
    echo "\$ plcmsg $*"
    scripts/wine-run.sh "$prefix" "$tree/bin/plcmsg.exe" "$@" | tr -d '\r' | sed 's/^/  /'
}

echo
echo "== 1. A plain driver: the answer is ready at once (examples/plcsim-demo.conf)"
PLCSIM_CONFIG=examples/plcsim-demo.conf plcmsg --tool "SIM,0,254,0,0,0" 36 06

echo
echo "== 2. The HSL driver, its first answer dropped (examples/plcsim-hsl-drop.conf):"
echo "   the library polls every 5 ms until the 200 ms wait runs out, resends the"
echo "   request once (UNITObis), and the answer to the resend arrives 10 ms later"
trace=$tree/demo/hsl-trace.txt
rm -f "$trace"
status=0
out=$(PLCSIM_CONFIG=examples/plcsim-hsl-drop.conf PLCSIM_TRACE=$trace \
      plcmsg --tool "HSL,0,254,0,0,0" --wait 200 36 06) || status=$?
echo "$out"
polls=$(grep -c 'Drv_Poll' "$trace" || true)
echo "  the simulator's trace ($trace), without its $polls Drv_Poll lines:"
grep -v 'Drv_Poll' "$trace" | sed 's/^/    /'
if [ "$status" -ne 0 ] || ! grep -q 'resends: 1 ' <<<"$out"; then
    echo "demo: the resend did not show" >&2
    exit 1
fi

echo
echo "== 3. At the machine: the tap in the driver's place (the driver renamed to"
echo "   X_UTW2.real.dll), the same HSL session recorded, summarised, and replayed"
echo "   at the desk by a simulator that knows nothing but the recording"
machine=$tree/demo/machine
desk=$tree/demo/desk
rm -rf "$machine" "$desk"
mkdir -p "$machine" "$desk"
cp "$tree/bin/plcmsg.exe" "$tree/bin/plclink.dll" "$machine/"
cp "$tree/bin/tap/X_UTW2.dll" "$machine/X_UTW2.dll"
cp "$tree/bin/X_UTW2.dll" "$machine/X_UTW2.real.dll"
session=(--tool "HSL,0,254,0,0,0" --wait 200 36 06)
at_machine=$(PLCSIM_CONFIG=examples/plcsim-hsl-drop.conf \
             scripts/wine-run.sh "$prefix" "$machine/plcmsg.exe" "${session[@]}" | tr -d '\r')
echo "\$ plcmsg ${session[*]}    (in $machine)"
sed 's/^/  /' <<<"$at_machine"
echo "  the tap's trace ($machine/plctap-trace.txt), the waiting polls collapsed:"
tr -d '\r' <"$machine/plctap-trace.txt" | sed 's/^/    /'
echo
echo "\$ plctrace summary plctap-trace.txt"
cp "$machine/plctap-trace.txt" "$desk/"
scripts/wine-run.sh "$prefix" "$tree/bin/plctrace.exe" summary "$desk/plctap-trace.txt" | tr -d '\r' |
    sed -n '/^overall/,/^port /p' | grep -v '^port ' | sed 's/^/  /'
echo
echo "replay plctap-trace.txt" >"$desk/replay.conf"
echo "\$ plcmsg ${session[*]}    (at the desk: plcsim.conf is only \"replay plctap-trace.txt\")"
at_desk=$(PLCSIM_CONFIG=$desk/replay.conf \
          scripts/wine-run.sh "$prefix" "$tree/bin/plcmsg.exe" "${session[@]}" | tr -d '\r')
sed 's/^/  /' <<<"$at_desk"
if [ "$(grep -v '^round trip' <<<"$at_machine")" != "$(grep -v '^round trip' <<<"$at_desk")" ]; then
    echo "demo: the replay did not give the host what the machine gave it" >&2
    exit 1
fi
echo "  the same answer, result and resend as at the machine"
echo
echo "== done: plcmsg --help shows the options; README.md tells the rest"
