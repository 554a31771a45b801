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
PATH="$PATH:/usr/sbin:/sbin"

if [[ "${TARVELLO_BENCH_NETNS:-}" != "1" ]]; then
    build=${1:-build-bench}
    cd "$repo"
    # Everything that needs the package registry happens here, before the namespace.
    [[ -n "${TARVELLO_BIN:-}" ]] || scripts/deps
    missing=()
    for p in nginx tinyproxy squid privoxy apache2-utils wrk curl iproute2 util-linux openssl python3 python3-doc; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [[ ${#missing[@]} -gt 0 ]]; then
        if [[ $(id -u) -ne 0 ]]; then
            echo "run-bench: install these Debian packages first: ${missing[*]}" >&2
            exit 1
        fi
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
    fi
    if [[ -n "${TARVELLO_BIN:-}" ]]; then
        build=$(dirname "$TARVELLO_BIN")
    else
        scripts/build "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVELLO_BUILD_TESTS=OFF
    fi
    if [[ $(id -u) -eq 0 ]]; then
        ns=(unshare --net --pid --fork --mount-proc)
    else
        ns=(unshare -r --net --pid --fork --mount-proc)
    fi
    exec "${ns[@]}" env TARVELLO_BENCH_NETNS=1 "$0" "$(cd "$build" && pwd)"
fi

build=$1
ip link set lo up
port=${TARVELLO_PORT:-19980}
work=$(mktemp -d -t tarvello-bench.XXXXXX)
chmod 755 "$work"
mkdir -p "$work/home" "$work/runtime" "$work/windows"
env TARVELLO_HOME="$work/home" TARVELLO_HEADLESS=1 TARVELLO_RUNTIME_DIR="$work/runtime" \
    TARVELLO_REGISTRY="$work/registry.txt" TARVELLO_WINDIR="$work/windows" \
    "${TARVELLO_BIN:-$build/tarvello}" "$port" > "$work/tarvello.log" 2>&1 &
pid=$!
stop() {
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    [[ ${KEEP_RUN:-0} == 1 ]] && echo "kept: $work" >&2 || rm -rf "$work"
}
trap stop EXIT
for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || { cat "$work/tarvello.log" >&2; echo "tarvello ended at start" >&2; exit 1; }
    sleep 0.05
done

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
