#!/usr/bin/env bash
# bench/reader-matrix.sh [BUILD_DIR]: the reader of run-extra.sh on today's web, Tarvello against
# direct, for an origin that codes its pages and one that does not, at two paces of clicking, in
# one seeded run. TARVELLO_BIN=path measures a program built elsewhere; else BUILD_DIR (default
# build-bench) is built optimised with debug information.
#
# Each cell of MATRIX_ORIGINS ("gzip plain") x MATRIX_WAITS ("1 3", seconds between clicks):
# slow-origin.py serves READER_SITE with READER_DELAY_MS (200) per request, gzip-coding pages and
# text parts for requests that allow it (--gzip) or never, and with MATRIX_VALIDATORS=1 (the
# default) giving each file the Last-Modified and ETag that nginx gives a static file and
# answering revalidations with 304 (--validators; 0: bare replies, as run-extra.sh's origin
# sends, which a cache can neither revalidate nor keep fresh); a fresh Tarvello (a new application
# directory, so an empty cache) carries READER_CLICKS (40) clicks of reader.py (seed READER_SEED,
# start READER_START), and is stopped; then the same pages are read direct. The reader asks for
# "gzip, deflate, br" as a browser does (br when Debian's python3-brotli is there) and decodes
# what it gets. Figures per cell and road: the share of clicks answered without the origin (no
# request of the reader for the page or its parts reached it), median and p90 time to the full
# page, p90 of the clicks that went to the origin, bytes fetched ahead per byte the reader
# received (both as they went over the wire), failed clicks.
#
# Results in OUT_DIR (default: a new directory under /tmp): reader-matrix.md (the table),
# reader-matrix.json, and per cell the readers' JSON and output and the origin's counters.
# QUICK=1: 8 clicks. KEEP_RUN=1 keeps the run directory (Tarvello's homes and logs). The proxy
# fetches links it chose itself, so the run happens in a private loopback-only namespace.
set -u -o pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/lib.sh"

if [[ ${TARVELLO_BENCH_NETNS:-} != 1 ]]; then
    cd "$BENCH_REPO" || exit 1
    bench_prepare "${1:-build-bench}" || exit 1
    bench_need_packages curl iproute2 util-linux python3 python3-doc python3-brotli || exit 1
    bench_enter_netns "$0" "$BENCH_BIN"
fi
bin=$1
bench_enter_netns
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

[[ ${QUICK:-0} == 1 ]] && : "${READER_CLICKS:=8}"
: "${READER_CLICKS:=40}"
bench_reader_defaults
export READER_CLICKS READER_SEED READER_DELAY_MS READER_SITE READER_START
MATRIX_ORIGINS=${MATRIX_ORIGINS:-gzip plain}
MATRIX_WAITS=${MATRIX_WAITS:-1 3}
MATRIX_VALIDATORS=${MATRIX_VALIDATORS:-1}
export MATRIX_VALIDATORS
SLOW_HOST=127.0.0.3
SLOW_PORT=${READER_PORT:-18280}
PORT=${TARVELLO_PORT:-19981}
slow="http://$SLOW_HOST:$SLOW_PORT"

log() { printf '[%s] reader-matrix: %s\n' "$(date +%H:%M:%S)" "$*" >&2; }
RUN=$(mktemp -d -t tarvello-reader-matrix.XXXXXX)
chmod 755 "$RUN"
OUT_DIR=${OUT_DIR:-$RUN/out}
mkdir -p "$OUT_DIR"
origin_pid=""
stop_origin() {
    [[ -n $origin_pid ]] || return 0
    kill -TERM "$origin_pid" 2>/dev/null
    wait "$origin_pid" 2>/dev/null
    origin_pid=""
}
cleanup() {
    bench_stop_tarvello
    stop_origin
    [[ ${KEEP_RUN:-0} == 1 ]] && log "run dir kept: $RUN" || rm -rf "$RUN"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

commit=$(git -C "$here" rev-parse --short HEAD 2>/dev/null || echo -)
started=$(date -u '+%Y-%m-%d %H:%M UTC')
began=$SECONDS
load=$(cut -d' ' -f1-3 /proc/loadavg)
log "Tarvello $bin (tree at $commit), $READER_CLICKS clicks a run, load average $load"
cells=()
for origin in $MATRIX_ORIGINS; do
    flag=()
    [[ $origin == gzip ]] && flag=(--gzip)
    [[ $MATRIX_VALIDATORS == 1 ]] && flag+=(--validators)
    "$PYTHON" "$here/slow-origin.py" "$READER_SITE" "$SLOW_HOST" "$SLOW_PORT" "$READER_DELAY_MS" "${flag[@]}" \
        > "$RUN/slow-origin-$origin.out" 2>&1 &
    origin_pid=$!
    for _ in $(seq 100); do
        curl -s -o /dev/null -f --noproxy '*' --max-time 2 "$slow/__stats" && break
        sleep 0.1
    done
    for wait in $MATRIX_WAITS; do
        cell="$origin-${wait}s"
        log "$cell: $READER_CLICKS clicks through a fresh Tarvello, ${wait} s between clicks"
        if bench_start_tarvello "$bin" "$RUN/tarvello-$cell" "$PORT"; then
            bench_reader "$OUT_DIR/reader-$cell-tarvello" "$slow" "$wait" --proxy "127.0.0.1:$PORT" ||
                log "$cell: reader failed: $(tail -3 "$OUT_DIR/reader-$cell-tarvello.out")"
        fi
        bench_stop_tarvello
        log "$cell: the same pages direct"
        bench_reader "$OUT_DIR/reader-$cell-direct" "$slow" 0.2 --replay "$OUT_DIR/reader-$cell-tarvello.json" ||
            log "$cell: direct reader failed: $(tail -3 "$OUT_DIR/reader-$cell-direct.out")"
        cells+=("$origin:$wait")
    done
    stop_origin
done
took=$((SECONDS - began))

"$PYTHON" - "$OUT_DIR" "$commit" "$started" "$took" "$load" "$bin" "${cells[@]}" <<'PYEOF'
import json
import os
import sys

out, commit, started, took, load, binary = sys.argv[1:7]
cells = [c.split(":") for c in sys.argv[7:]]
env = os.environ
FIGURES = ("clicks", "failed_clicks", "local_share", "page_local_share", "median_full_ms", "p90_full_ms",
           "origin_clicks", "p90_origin_full_ms", "median_page_ms", "bytes_viewed", "replies", "coded_replies",
           "ahead_requests", "ahead_bytes", "ahead_coded", "demand_requests", "demand_bytes", "ahead_per_viewed",
           "accept_encoding")


def summary(name):
    try:
        with open(f"{out}/reader-{name}.json") as f:
            s = json.load(f)["summary"]
    except (OSError, ValueError, KeyError):
        return None
    return {k: s.get(k) for k in FIGURES}


result = {
    "commit": commit, "started": started, "seconds": int(took), "load_average": load, "program": binary,
    "clicks": int(env["READER_CLICKS"]), "seed": int(env["READER_SEED"]), "delay_ms": int(env["READER_DELAY_MS"]),
    "site": env["READER_SITE"], "start": env["READER_START"], "validators": env["MATRIX_VALIDATORS"] == "1",
    "cells": [],
}
for origin, wait in cells:
    name = f"{origin}-{wait}s"
    result["cells"].append({"origin": origin, "wait_s": float(wait), "tarvello": summary(f"{name}-tarvello"),
                            "direct": summary(f"{name}-direct")})
with open(f"{out}/reader-matrix.json", "w") as f:
    json.dump(result, f, indent=1)


def show(value, percent=False):
    if value is None:
        return "-"
    return f"{100 * value:.0f}%" if percent else f"{value:g}" if isinstance(value, (int, float)) else str(value)


lines = [
    f"Reader on {result['site']}: {result['clicks']} clicks a run from {result['start']}, seed {result['seed']}, "
    f"{result['delay_ms']} ms per request at the origin, "
    f"{'with' if result['validators'] else 'without'} Last-Modified and ETag; tree at {commit}, {started}, "
    f"load average {load}; {took} s in all.",
    "",
    "| origin | between clicks | road | without the origin | page without the origin | median full page ms | p90 full page ms "
    "| p90 of clicks to the origin ms | ahead bytes per byte read | coded replies | failed clicks |",
    "|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|",
]
for cell in result["cells"]:
    for road in ("tarvello", "direct"):
        s = cell[road]
        if s is None:
            lines.append(f"| {cell['origin']} | {cell['wait_s']:g} s | {road} | - | - | - | - | - | - | - | - |")
            continue
        ahead = show(s["ahead_per_viewed"]) if road == "tarvello" else "-"
        lines.append(f"| {cell['origin']} | {cell['wait_s']:g} s | {road} | {show(s['local_share'], True)} "
                     f"| {show(s['page_local_share'], True)} "
                     f"| {show(s['median_full_ms'])} | {show(s['p90_full_ms'])} | {show(s['p90_origin_full_ms'])} "
                     f"| {ahead} | {s['coded_replies']}/{s['replies']} | {s['failed_clicks']}/{s['clicks']} |")
with open(f"{out}/reader-matrix.md", "w") as f:
    f.write("\n".join(lines) + "\n")
print("\n".join(lines))
PYEOF
log "results: $OUT_DIR ($took s)"
