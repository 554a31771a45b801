#!/usr/bin/env bash
# bench/real-network.sh [BUILD_DIR]: a page of PARTS parts (default 30) from an nginx origin that
# sits across a link delaying every frame DELAY_MS each way (default 20 ms: a new TCP connection
# costs 2 x DELAY_MS), fetched through Tarvello, tinyproxy and squid, and direct.
#
#   page     real-network-page.py: the page, then its parts over six kept browser connections
#            (as a browser opens them for one host); every proxy started afresh for each load,
#            so that nothing is cached or kept from before (REPS loads, the median)
#   chromium real-network-browser.js: headless Chromium, a fresh context per load; cold with
#            every proxy started afresh, warm a second load on the same proxy (from its cache:
#            nginx says every reply is fresh for an hour), REPS each, the median
#
# The link: the origin's network namespace joins the benchmark's through two tap devices, one on
# a vde_switch hub, the other behind wirefilter (this kernel has no netem), each on a bridge of its
# side; addresses 10.199.0.1 (here) and 10.199.0.2 (nginx) exist only inside these namespaces.
# Everything runs in a private network namespace (the proxy fetches links it chose). Results:
# OUT_DIR/real-network.md and .tsv; nginx's log (each request with its connection's number).
# Needs root (namespaces, taps). Knobs: DELAY_MS, PARTS, PART_BYTES, REPS, SKIP_BROWSER=1, TARGETS
# (default "direct tarvello tinyproxy squid").
set -u -o pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/lib.sh"

if [[ ${TARVELLO_BENCH_NETNS:-} != 1 ]]; then
    [[ $(id -u) -eq 0 ]] || { echo "real-network: needs root (network namespaces, tap devices)" >&2; exit 1; }
    bench_need_packages nginx tinyproxy squid curl iproute2 python3 chromium vde-switch vde-wirefilter || exit 1
    bench_prepare "${1:-build-bench}" || exit 1
    if [[ ${SKIP_BROWSER:-0} != 1 && ! -d $HERE/../tests/e2e/node_modules/playwright-core ]]; then
        (cd "$HERE/../tests/e2e" && npm ci --no-audit --no-fund >/dev/null) || exit 1
    fi
    export TARVELLO_BIN=$BENCH_BIN
fi
bench_enter_netns "$0" "$@"

DELAY_MS=${DELAY_MS:-20}
PARTS=${PARTS:-30}
PART_BYTES=${PART_BYTES:-12000}
REPS=${REPS:-5}
CHROMIUM=${CHROMIUM:-/usr/bin/chromium}
ORIGIN_IP=10.199.0.2
ORIGIN="http://$ORIGIN_IP"
PAGE=/site/page.html
TV_PORT=18301
TINY_PORT=18302
SQUID_PORT=18303
RUN=$(mktemp -d -t tarvello-real-network.XXXXXX)
chmod 755 "$RUN"
OUT_DIR=${OUT_DIR:-$RUN/out}
mkdir -p "$OUT_DIR" "$RUN/site" "$RUN/nginx"
log() { printf '[%s] real-network: %s\n' "$(date +%H:%M:%S)" "$*" >&2; }
die() { log "$*"; exit 1; }

# ---- the delayed link --------------------------------------------------------------------------
# Named after this run: the name's file lives in the machine's /run, beyond this namespace.
NS=tarvello-origin-$$
mkdir -p /run/netns
ip netns add "$NS" || die "no network namespace for the origin"
trap 'ip netns del "$NS" 2>/dev/null' EXIT
ip netns exec "$NS" ip link set lo up
# No IPv6 addresses appearing a moment later: Chromium takes a new address for a changed network
# and drops the requests under way (ERR_NETWORK_CHANGED).
sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
ip netns exec "$NS" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
ip link add brC type bridge && ip link add brO type bridge
ip link add vo type veth peer name vob && ip link set vo netns "$NS"
ip link set vob master brO up && ip link set brO up
ip addr add 10.199.0.1/24 dev brC && ip link set brC up
ip netns exec "$NS" ip addr add "$ORIGIN_IP/24" dev vo
ip netns exec "$NS" ip link set vo up
vde_switch --daemon --hub --tap tapA --sock "$RUN/vde" </dev/null >"$RUN/vde.log" 2>&1 || die "vde_switch failed"
setsid -f sh -c "sleep infinity | wirefilter -v $RUN/vde:tap://tapB -d $DELAY_MS" </dev/null >"$RUN/wirefilter.log" 2>&1
for _ in $(seq 100); do ip link show tapB >/dev/null 2>&1 && ip link show tapA >/dev/null 2>&1 && break; sleep 0.05; done
ip link set tapA master brC up && ip link set tapB master brO up || die "no tap devices"

# ---- the origin ----------------------------------------------------------------------------------
{
    echo "<!doctype html><html><head><title>thirty parts</title></head><body><h1>A page of $PARTS parts</h1>"
    for i in $(seq 0 $((PARTS - 1))); do echo "<img src=\"part-$i.png\" width=\"32\" height=\"32\">"; done
    echo "</body></html>"
} > "$RUN/site/page.html"
# Real pictures (random pixels, stored uncompressed, about PART_BYTES each): a browser stops
# reading a part it cannot decode, and a part cut so is rightly not kept by a cache.
"$PYTHON" - "$RUN/site" "$PARTS" "$PART_BYTES" <<'PNG'
import os, struct, sys, zlib
folder, parts, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
side = max(1, int((size / 3) ** 0.5))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
for i in range(parts):
    rows = b"".join(b"\0" + os.urandom(side * 3) for _ in range(side))
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(rows, 0)) + chunk(b"IEND", b""))
    with open(os.path.join(folder, f"part-{i}.png"), "wb") as f:
        f.write(png)
PNG
chmod -R a+rX "$RUN/site"
cat > "$RUN/nginx.conf" <<EOF
worker_processes 2;
pid $RUN/nginx/nginx.pid;
error_log $RUN/nginx/error.log warn;
events { worker_connections 1024; }
http {
    include /etc/nginx/mime.types;
    access_log $RUN/nginx/access.log combined;
    log_format conns '\$connection \$connection_requests "\$request" \$status';
    access_log $RUN/nginx/conns.log conns;
    client_body_temp_path $RUN/nginx/body; proxy_temp_path $RUN/nginx/proxy;
    fastcgi_temp_path $RUN/nginx/fastcgi; uwsgi_temp_path $RUN/nginx/uwsgi; scgi_temp_path $RUN/nginx/scgi;
    keepalive_timeout 65;
    server {
        listen $ORIGIN_IP:80;
        location /site/ { alias $RUN/site/; expires 1h; }
    }
}
EOF
ip netns exec "$NS" nginx -c "$RUN/nginx.conf" || die "nginx did not start"
for _ in $(seq 100); do curl -s -o /dev/null "$ORIGIN$PAGE" && break; sleep 0.1; done
rtt=$(curl -s -o /dev/null -w '%{time_connect}' "$ORIGIN$PAGE")
log "link up: a new connection to the origin took $(awk -v t="$rtt" 'BEGIN { printf "%.1f", t * 1000 }') ms"

# ---- the proxies -----------------------------------------------------------------------------------
SQUID_USER=$(id -u proxy >/dev/null 2>&1 && echo proxy || echo nobody)
start_proxy() { # NAME REP: started afresh, nothing cached or kept
    local dir="$RUN/$1-$2"
    mkdir -p "$dir"
    case $1 in
        tarvello) bench_start_tarvello "$TARVELLO_BIN" "$dir" "$TV_PORT" || die "tarvello did not start" ;;
        tinyproxy)
            sed -e "s|@TINY_PORT@|$TINY_PORT|g" -e "s|@RUN@|$dir|g" "$HERE/peers/tinyproxy.conf.in" > "$dir/tinyproxy.conf"
            chmod 777 "$dir"
            tinyproxy -d -c "$dir/tinyproxy.conf" > "$dir/out.log" 2>&1 &
            PROXY_PID=$! ;;
        squid)
            sed -e "s|@SQUID_PORT@|$SQUID_PORT|g" -e "s|@SQUID_DIR@|$dir|g" \
                -e "s|@SQUID_USER_LINE@|cache_effective_user $SQUID_USER|g" "$HERE/peers/squid.conf.in" > "$dir/squid.conf"
            mkdir -p "$dir/cache" && chown -R "$SQUID_USER" "$dir"
            squid -N -z -f "$dir/squid.conf" > "$dir/init.log" 2>&1 || die "squid -z failed"
            squid -N -d1 -f "$dir/squid.conf" > "$dir/out.log" 2>&1 &
            PROXY_PID=$! ;;
        direct) return 0 ;;
    esac
    local port; port=$(port_of "$1")
    for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0; sleep 0.05; done
    die "$1 did not listen"
}
stop_proxy() { # NAME
    case $1 in
        tarvello) bench_stop_tarvello ;;
        tinyproxy | squid) kill -TERM "$PROXY_PID" 2>/dev/null; wait "$PROXY_PID" 2>/dev/null; PROXY_PID="" ;;
    esac
}
port_of() { case $1 in tarvello) echo $TV_PORT ;; tinyproxy) echo $TINY_PORT ;; squid) echo $SQUID_PORT ;; *) echo 0 ;; esac; }
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

TARGETS=${TARGETS:-"direct tarvello tinyproxy squid"}
printf 'part\ttarget\tmedian_ms\truns\n' > "$OUT_DIR/real-network.tsv"

# ---- the page over six connections -----------------------------------------------------------------
declare -A PAGE_MS CHROME_COLD CHROME_WARM
for target in $TARGETS; do
    : > "$RUN/page-$target.txt"
    for rep in $(seq "$REPS"); do
        start_proxy "$target" "page$rep"
        proxy=$([[ $target == direct ]] || echo "127.0.0.1:$(port_of "$target")")
        "$PYTHON" "$HERE/real-network-page.py" "$ORIGIN" "$PAGE" "$PARTS" $proxy >> "$RUN/page-$target.txt"
        "$PYTHON" "$HERE/real-network-page.py" "$ORIGIN" "$PAGE" "$PARTS" $proxy >> "$RUN/page-warm-$target.txt"
        stop_proxy "$target"
    done
    grep -v '^failed' "$RUN/page-$target.txt" | median > "$RUN/m" && PAGE_MS[$target]=$(cat "$RUN/m")
    log "page, $target: ${PAGE_MS[$target]:--} ms ($(paste -sd' ' "$RUN/page-$target.txt"))"
    printf 'page\t%s\t%s\t%s\n' "$target" "${PAGE_MS[$target]:--}" "$(paste -sd' ' "$RUN/page-$target.txt")" >> "$OUT_DIR/real-network.tsv"
done

# ---- Chromium --------------------------------------------------------------------------------------
if [[ ${SKIP_BROWSER:-0} != 1 ]]; then
    sleep 3 # the link's devices settled
    for target in $TARGETS; do
        : > "$RUN/cold-$target.txt"; : > "$RUN/warm-$target.txt"
        for rep in $(seq "$REPS"); do
            start_proxy "$target" "chromium$rep"
            printf '{"chromium":"%s","proxyPort":%s,"url":"%s","loads":2}\n' "$CHROMIUM" "$(port_of "$target")" \
                "$ORIGIN$PAGE" > "$RUN/browser.json"
            out=$(HOME="$RUN" node "$HERE/real-network-browser.js" "$RUN/browser.json")
            echo "$out" >> "$RUN/chromium-$target.json"
            read -r cold warm < <("$PYTHON" -c 'import json, sys
try:
    r = json.loads(sys.argv[1])
    ok = not r.get("fatal") and not r["failed"] and not r["bad"]
except ValueError:
    ok = False
print(*(r["ms"] if ok else ["failed", "failed"]))' "$out")
            echo "$cold" >> "$RUN/cold-$target.txt"
            echo "$warm" >> "$RUN/warm-$target.txt"
            stop_proxy "$target"
        done
        CHROME_COLD[$target]=$(grep -v failed "$RUN/cold-$target.txt" | median)
        CHROME_WARM[$target]=$(grep -v failed "$RUN/warm-$target.txt" | median)
        log "chromium, $target: cold ${CHROME_COLD[$target]} ms, warm ${CHROME_WARM[$target]} ms"
        printf 'chromium-cold\t%s\t%s\t%s\n' "$target" "${CHROME_COLD[$target]}" "$(paste -sd' ' "$RUN/cold-$target.txt")" >> "$OUT_DIR/real-network.tsv"
        printf 'chromium-warm\t%s\t%s\t%s\n' "$target" "${CHROME_WARM[$target]}" "$(paste -sd' ' "$RUN/warm-$target.txt")" >> "$OUT_DIR/real-network.tsv"
    done
fi

# ---- the report ------------------------------------------------------------------------------------
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f", a / b }'; }
{
    echo "| ${DELAY_MS} ms each way, ${PARTS} parts of ${PART_BYTES} B, median of ${REPS} | page, 6 connections ms (x direct) | Chromium cold ms (x direct) | Chromium warm ms (x direct) |"
    echo "|---|---:|---:|---:|"
    for target in $TARGETS; do
        printf '| %s | %s (%s) | %s (%s) | %s (%s) |\n' "$target" \
            "${PAGE_MS[$target]:--}" "$(ratio "${PAGE_MS[$target]:-}" "${PAGE_MS[direct]:-}")" \
            "${CHROME_COLD[$target]:--}" "$(ratio "${CHROME_COLD[$target]:-}" "${CHROME_COLD[direct]:-}")" \
            "${CHROME_WARM[$target]:--}" "$(ratio "${CHROME_WARM[$target]:-}" "${CHROME_WARM[direct]:-}")"
    done
    echo
    echo "New connections at the origin (nginx), all parts: $(awk '$2 == 1' "$RUN/nginx/conns.log" | wc -l) for $(wc -l < "$RUN/nginx/conns.log") requests."
} > "$OUT_DIR/real-network.md"
cp "$RUN/nginx/conns.log" "$OUT_DIR/" 2>/dev/null
cat "$OUT_DIR/real-network.md"
log "results in $OUT_DIR"
