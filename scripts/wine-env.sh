# shellcheck shell=bash
# The one Wine environment of the project's Windows tests and tools:
# sourced by wine-prefix.sh (which makes the prefix) and wine-run.sh (which
# runs a program in it). $1 is the prefix.
export WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
