#!/usr/bin/env bash
# bench/cache-suite.sh [BUILD_DIR]: the public HTTP caching test suite (a copy at SUITE_DIR,
# default /work/shared/cache-tests) run through Tarvello and through squid as a forward proxy, in
# one run, inside a private network namespace that has only loopback. Prints the suite's own
# classification of both runs (required / optimal / check results, with dependencies as published
# and with each test judged alone) and leaves the raw results in OUT_DIR.
#
# BUILD_DIR defaults to build (the program BUILD_DIR/tarvello must exist; TARVELLO_BIN overrides).
# The suite's node packages are installed once into a copy of it (SUITE_COPY, default
# ~/.cache/tarvello-cache-tests), outside the namespace. Knobs: OUT_DIR, SUITE_DIR, SUITE_COPY,
# PEERS ("tarvello squid"), TEST_ID (one test only), KEEP_RUN=1.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
PATH="$PATH:/usr/sbin:/sbin"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

if [[ "${TARVELLO_BENCH_NETNS:-}" != "1" ]]; then
    build=$(cd "$repo" && cd "${1:-build}" && pwd)
    suite=${SUITE_DIR:-/work/shared/cache-tests}
    copy=${SUITE_COPY:-$HOME/.cache/tarvello-cache-tests}
    if [[ ! -d "$copy/node_modules/undici" ]]; then
        rm -rf "$copy"
        mkdir -p "$(dirname "$copy")"
        cp -r "$suite" "$copy"
        (cd "$copy" && npm install --omit=dev --no-audit --no-fund > /dev/null)
    fi
    export OUT_DIR=${OUT_DIR:-$(mktemp -d -t tarvello-cache-suite.XXXXXX)}
    mkdir -p "$OUT_DIR"
    if [[ $(id -u) -eq 0 ]]; then
        ns=(unshare --net --pid --fork --mount-proc)
    else
        ns=(unshare -r --net --pid --fork --mount-proc)
    fi
    "${ns[@]}" env TARVELLO_BENCH_NETNS=1 SUITE_COPY="$copy" "$0" "$build"
    echo "results: $OUT_DIR" >&2
    exit 0
fi

build=$1
suite=$SUITE_COPY
ip link set lo up
work=$(mktemp -d -t tarvello-cache-suite-run.XXXXXX)
chmod 755 "$work"
pids=()
stop() {
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    [[ ${KEEP_RUN:-0} == 1 ]] && echo "kept: $work" >&2 || rm -rf "$work"
}
trap stop EXIT

waitPort() {
    for _ in $(seq 200); do
        (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null && return 0
        sleep 0.05
    done
    echo "nothing listens on $1:$2" >&2
    return 1
}

# The suite's origin, on 127.0.0.2 (127.0.0.1 is the proxies' side).
(cd "$suite" && npm_config_protocol=http npm_config_port=8000 npm_config_pidfile="$work/origin.pid" \
    exec node test-engine/server/server.mjs) > "$work/origin.log" 2>&1 &
pids+=($!)
waitPort 127.0.0.2 8000

runSuite() { # name port
    local id=${TEST_ID:-}
    (cd "$suite" && NODE_OPTIONS="--import $suite/preload.mjs" CT_UNDICI="$suite/node_modules/undici/index.js" \
        CT_PROXY="http://127.0.0.1:$2" npm_config_base=http://127.0.0.2:8000 npm_config_id="$id" \
        npm_package_config_id= node test-engine/cli.mjs) > "$OUT_DIR/$1.json" 2> "$OUT_DIR/$1.err" || true
}

for peer in ${PEERS:-tarvello squid}; do
    case $peer in
    tarvello)
        mkdir -p "$work/home" "$work/runtime" "$work/windows"
        env TARVELLO_HOME="$work/home" TARVELLO_HEADLESS=1 TARVELLO_RUNTIME_DIR="$work/runtime" \
            TARVELLO_REGISTRY="$work/registry.txt" TARVELLO_WINDIR="$work/windows" \
            "${TARVELLO_BIN:-$build/tarvello}" 19981 > "$work/tarvello.log" 2>&1 &
        pid=$!
        pids+=($pid)
        waitPort 127.0.0.1 19981
        runSuite tarvello 19981
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        cp "$work/tarvello.log" "$OUT_DIR/tarvello.log"
        ;;
    squid)
        mkdir -p "$work/squid"
        chown proxy:proxy "$work/squid" 2>/dev/null || true
        cat > "$work/squid.conf" <<EOF
http_port 127.0.0.1:19982
acl loopback src 127.0.0.0/8
http_access allow loopback
http_access deny all
icp_port 0
htcp_port 0
pinger_enable off
visible_hostname cachesuite
cache_effective_user proxy
cache_mem 64 MB
maximum_object_size_in_memory 1 MB
coredump_dir $work/squid
pid_filename $work/squid/squid.pid
cache_log $work/squid/cache.log
access_log none
cache_store_log none
logfile_rotate 0
shutdown_lifetime 1 seconds
EOF
        squid -N -f "$work/squid.conf" > "$work/squid/out.log" 2>&1 &
        pid=$!
        pids+=($pid)
        waitPort 127.0.0.1 19982
        runSuite squid 19982
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        ;;
    esac
done

for peer in ${PEERS:-tarvello squid}; do
    (cd "$suite" && SUITE="$suite" node classify.mjs "$OUT_DIR/$peer.json") | tee "$OUT_DIR/$peer.classified"
done
