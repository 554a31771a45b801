#!/usr/bin/env bash
# bench/run-bench.sh [BUILD_DIR]: builds Tarvello (optimised build with debug information, in
# BUILD_DIR, default build-bench; TARVELLO_BIN=path uses a program built elsewhere), starts it on
# a fresh TARVELLO_HOME and runs the peer benchmark (bench/run-peers.sh: direct access,
# tinyproxy, squid, privoxy and Tarvello in one run) against it, then Tarvello's own
# measurements (bench/run-extra.sh: cached 20 KiB page against squid warm, bulk with a 1 GiB
# file, the look-ahead reader). Every knob of both scripts passes through the environment
# (QUICK=1 for a smoke run; SKIP_PEERS=1 or SKIP_EXTRA=1 to leave one part out). Idle CPU of
# Tarvello over IDLE_SECS (default 10) seconds is measured first. Reports and raw figures go to
# OUT_DIR (default: a new directory under /tmp, printed at the end).
#
# The proxy looks ahead at links of the pages it relays, so the whole run happens inside a
# private network namespace that has only loopback: nothing can leave the machine.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
. "$here/lib.sh"

if [[ "${TARVELLO_BENCH_NETNS:-}" != "1" ]]; then
    cd "$repo"
    # Everything that needs the package registry happens here, before the namespace.
    bench_prepare "${1:-build-bench}"
    bench_need_packages nginx tinyproxy squid privoxy apache2-utils wrk curl iproute2 util-linux openssl python3 \
        python3-doc python3-brotli
    bench_enter_netns "$0" "$BENCH_BIN"
fi

bin=$1
bench_enter_netns
port=${TARVELLO_PORT:-19980}
work=$(mktemp -d -t tarvello-bench.XXXXXX)
chmod 755 "$work"
stop() {
    bench_stop_tarvello
    [[ ${KEEP_RUN:-0} == 1 ]] && echo "kept: $work" >&2 || rm -rf "$work"
}
trap stop EXIT
bench_start_tarvello "$bin" "$work" "$port" || exit 1
pid=$TARVELLO_PID

export OUT_DIR=${OUT_DIR:-$(mktemp -d -t tarvello-bench-results.XXXXXX)}
mkdir -p "$OUT_DIR"

# Idle: CPU time used while nothing happens (utime + stime, in clock ticks).
idle=${IDLE_SECS:-10}
ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
before=$(ticks)
sleep "$idle"
after=$(ticks)
hz=$(getconf CLK_TCK)
awk -v t=$((after - before)) -v hz="$hz" -v s="$idle" \
    'BEGIN { printf "idle: %.2f%% of one core over %d s\n", 100 * t / hz / s, s }' | tee "$OUT_DIR/idle.txt"

{
    echo "Tarvello: $(git -C "$repo" rev-parse --short HEAD 2>/dev/null)$(git -C "$repo" diff --quiet 2>/dev/null || echo ' (with uncommitted changes)')"
    echo "Run: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    cat "$OUT_DIR/idle.txt"
} > "$OUT_DIR/run-info.txt"
if [[ ${SKIP_PEERS:-0} != 1 ]]; then
    CANDIDATE="127.0.0.1:$port" CANDIDATE_NAME=tarvello CANDIDATE_PID="$pid" "$here/run-peers.sh"
fi
if [[ ${SKIP_EXTRA:-0} != 1 ]]; then
    CANDIDATE="127.0.0.1:$port" CANDIDATE_PID="$pid" "$here/run-extra.sh"
fi
kill -0 "$pid" 2>/dev/null || { echo "tarvello ended during the run:" >&2; tail -n 20 "$work/tarvello.log" >&2; }
tail -n 2000 "$work/tarvello.log" > "$OUT_DIR/tarvello-log-tail.txt" 2>/dev/null || true
echo "results: $OUT_DIR" >&2
