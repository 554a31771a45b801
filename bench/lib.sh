# bench/lib.sh: what the whole-program bench scripts share; sourced, it runs nothing by itself.
#
#   bench_need_packages PKG...      installs the Debian packages missing (as root), else names them
#                                   and fails
#   bench_prepare [BUILD_DIR]       TARVELLO_BIN when set, else scripts/deps and an optimised build
#                                   with debug information in BUILD_DIR (default build-bench); sets
#                                   BENCH_BIN (absolute)
#   bench_enter_netns SCRIPT ARG... re-runs SCRIPT ARG... inside a private network namespace that
#                                   has only loopback (and a pid namespace, so that nothing it
#                                   started outlives it); inside one, brings loopback up
#   bench_start_tarvello BIN DIR PORT [NAME=VALUE...]
#                                   starts BIN headless on 127.0.0.1:PORT with its application
#                                   directory DIR/home (made when missing; a TTAR.INI put there
#                                   first is used), registry, runtime and Windows directory under
#                                   DIR, the extra environment given, its log DIR/tarvello.log;
#                                   sets TARVELLO_PID; fails when it ends before it listens
#   bench_stop_tarvello             stops it and waits for its end
#   bench_origin_authority DIR      a test authority for the origins (DIR/ca.crt, ca.key) and its
#                                   leaf for 127.0.0.2 (DIR/leaf.crt, leaf.key)
#   bench_reader_defaults           the READER_* knobs' defaults, for those not set
#   bench_reader PREFIX ORIGIN WAIT [reader.py option...]
#                                   resets the slow origin's counters and runs reader.py on ORIGIN
#                                   (READER_START, READER_CLICKS, WAIT s between clicks,
#                                   READER_SEED): PREFIX.json, the origin's counters after it in
#                                   PREFIX.origin.json, the reader's output in PREFIX.out
#
# The proxy fetches links it chose itself, so everything that runs it belongs in the namespace.

BENCH_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BENCH_REPO=$(cd "$BENCH_HERE/.." && pwd)
PATH="$PATH:/usr/sbin:/sbin"
# Debian's own interpreter: the one that python3-brotli and python3-doc's packaging go with.
PYTHON=${PYTHON:-$([[ -x /usr/bin/python3 ]] && echo /usr/bin/python3 || echo python3)}

bench_need_packages() {
    local p missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [[ ${#missing[@]} -eq 0 ]] && return 0
    if [[ $(id -u) -ne 0 ]]; then
        echo "bench: install these Debian packages first: ${missing[*]}" >&2
        return 1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

bench_prepare() {
    local build=${1:-build-bench}
    if [[ -n ${TARVELLO_BIN:-} ]]; then
        [[ -x $TARVELLO_BIN ]] || { echo "bench: no program at TARVELLO_BIN=$TARVELLO_BIN" >&2; return 1; }
        BENCH_BIN=$(cd "$(dirname "$TARVELLO_BIN")" && pwd)/$(basename "$TARVELLO_BIN")
        return 0
    fi
    (cd "$BENCH_REPO" && scripts/deps && scripts/build "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVELLO_BUILD_TESTS=OFF) ||
        return 1
    BENCH_BIN=$(cd "$BENCH_REPO" && cd "$build" && pwd)/tarvello
}

bench_enter_netns() {
    if [[ ${TARVELLO_BENCH_NETNS:-} != 1 ]]; then
        local ns=(unshare --net --pid --fork --mount-proc)
        [[ $(id -u) -eq 0 ]] || ns=(unshare -r --net --pid --fork --mount-proc)
        exec "${ns[@]}" env TARVELLO_BENCH_NETNS=1 "$@"
    fi
    ip link set lo up
}

bench_start_tarvello() {
    local bin=$1 dir=$2 port=$3
    shift 3
    mkdir -p "$dir/home" "$dir/runtime" "$dir/windows"
    env TARVELLO_HOME="$dir/home" TARVELLO_HEADLESS=1 TARVELLO_RUNTIME_DIR="$dir/runtime" \
        TARVELLO_REGISTRY="$dir/registry.txt" TARVELLO_WINDIR="$dir/windows" "$@" \
        "$bin" "$port" > "$dir/tarvello.log" 2>&1 &
    TARVELLO_PID=$!
    for _ in $(seq 200); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
        kill -0 "$TARVELLO_PID" 2>/dev/null || break
        sleep 0.05
    done
    tail -n 20 "$dir/tarvello.log" >&2
    echo "bench: tarvello did not start listening on 127.0.0.1:$port" >&2
    return 1
}

bench_stop_tarvello() {
    [[ -n ${TARVELLO_PID:-} ]] || return 0
    kill -TERM "$TARVELLO_PID" 2>/dev/null || true
    wait "$TARVELLO_PID" 2>/dev/null || true
    TARVELLO_PID=""
}

bench_reader_defaults() {
    : "${READER_CLICKS:=30}" "${READER_WAIT:=3}" "${READER_DELAY_MS:=200}" "${READER_SEED:=7}"
    : "${READER_SITE:=/usr/share/doc/python3-doc/html}" "${READER_START:=/tutorial/index.html}"
}

bench_reader() {
    local prefix=$1 origin=$2 wait=$3 status=0
    shift 3
    curl --noproxy '*' -s -o /dev/null "$origin/__reset" || true
    "$PYTHON" "$BENCH_HERE/reader.py" "$origin" "$READER_START" "$READER_CLICKS" "$wait" "$READER_SEED" \
        "$prefix.json" "$@" > "$prefix.out" 2>&1 || status=$?
    curl --noproxy '*' -s "$origin/__stats" > "$prefix.origin.json" || true
    return $status
}

bench_origin_authority() {
    local RUN=$1
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$RUN/ca.key" -out "$RUN/ca.crt" \
        -subj "/CN=bench origin authority" -days 2 -addext basicConstraints=critical,CA:TRUE,pathlen:0 2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$RUN/leaf.key" -out "$RUN/leaf.csr" \
        -subj "/CN=127.0.0.2" 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.2\n' > "$RUN/leaf.ext"
    openssl x509 -req -in "$RUN/leaf.csr" -CA "$RUN/ca.crt" -CAkey "$RUN/ca.key" -CAcreateserial -days 2 \
        -extfile "$RUN/leaf.ext" -out "$RUN/leaf.crt" 2>/dev/null
}
