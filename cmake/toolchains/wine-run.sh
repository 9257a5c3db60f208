#!/usr/bin/env bash
# wine-run.sh PROGRAM.exe [ARG...]: runs a Windows program under Wine in a prefix of its own, made
# in a temporary folder, and ends that prefix's wineserver and every Wine process in it afterwards,
# so nothing outlives the run. Exits with the program's status (124 when it overran the bound).
#   ZOQ_WINE_TIMEOUT   seconds the program may run (default 600)
#   ZOQ_WINE_KEEP      a folder to keep the prefix in instead of a temporary one (for debugging)
#   ZOQ_WINE_TEMPLATE  a folder for a prefix made once and copied by every run that names it: a
#                      copy costs far less than Wine's first-run set-up of a prefix
set -uo pipefail
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
for tool in "$wine" "$wineserver"; do
    if [[ ! -x $tool ]]; then
        echo "wine-run.sh: $tool is missing (Debian package wine64; run scripts/install-deps)" >&2
        exit 127
    fi
done

if [[ -n ${ZOQ_WINE_KEEP:-} ]]; then
    work=$ZOQ_WINE_KEEP
    mkdir -p "$work"
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/zoq-wine.XXXXXX")
fi
export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and Wine would otherwise offer to install them.
export WINEDLLOVERRIDES="mscoree=;mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"

finish() {
    "$wineserver" -k >/dev/null 2>&1
    "$wineserver" -w >/dev/null 2>&1
    [[ -n ${ZOQ_WINE_KEEP:-} ]] || rm -rf "$work"
}
trap finish EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# make_prefix FOLDER: a fresh prefix in FOLDER, its wineserver ended (the registry then is complete
# on disk). Its messages go to a log, never mixed with the program's output.
make_prefix() {
    if ! WINEPREFIX=$1 "$wine" wineboot --init >"$work/wineboot.log" 2>&1 ||
        ! WINEPREFIX=$1 "$wineserver" -w; then
        echo "wine-run.sh: creating the Wine prefix failed:" >&2
        cat "$work/wineboot.log" >&2
        return 1
    fi
}

# The prefix is made first, on its own.
if [[ ! -f $WINEPREFIX/system.reg ]]; then
    if [[ -n ${ZOQ_WINE_TEMPLATE:-} ]]; then
        mkdir -p "$ZOQ_WINE_TEMPLATE"
        # The first run makes the template while the others wait for it; "ready" marks a whole one.
        if ! (
            flock 9
            if [[ ! -f $ZOQ_WINE_TEMPLATE/ready ]]; then
                rm -rf "$ZOQ_WINE_TEMPLATE/prefix"
                make_prefix "$ZOQ_WINE_TEMPLATE/prefix" && touch "$ZOQ_WINE_TEMPLATE/ready"
            fi
        ) 9>"$ZOQ_WINE_TEMPLATE/lock"; then
            exit 125
        fi
        cp -a "$ZOQ_WINE_TEMPLATE/prefix" "$WINEPREFIX"
    elif ! make_prefix "$WINEPREFIX"; then
        exit 125
    fi
fi

timeout --kill-after=5 "${ZOQ_WINE_TIMEOUT:-600}" "$wine" "$@"
