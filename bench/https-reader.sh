#!/usr/bin/env bash
# bench/https-reader.sh [BUILD_DIR]: the reader benchmark of run-extra.sh on an HTTPS copy of the
# site. Debian's Python manual, served by slow-origin.py (READER_DELAY_MS per request, the
# reader's requests told from those made ahead by "X-Reader"), behind nginx on 127.0.0.2:443
# with a leaf of a test authority made here at run time (proxy_pass keeps the delay and the
# counting). Tarvello runs headless with "_HTTPSCACHE" on, pointed at that authority by
# SSL_CERT_FILE. Three parts:
#
#   proxy    reader.py clicks READER_CLICKS links (seed READER_SEED, READER_WAIT s between
#            clicks) through Tarvello: a CONNECT per kept connection, TLS trusting only TVCA.CRT
#   browser  headless Chromium (https-browser.js) opens BROWSER_START and clicks its "next"
#            link BROWSER_CLICKS times through Tarvello, trusting only TVCA.CRT from a fresh
#            NSS database; reports failed requests and certificate errors (SKIP_BROWSER=1: not)
#   direct   Tarvello stopped, the same pages read straight from nginx, trusting only the test
#            authority
#
# nginx logs every request with its connection's serial number, the request's number on it and
# whether its TLS session was resumed, so the run counts the TLS handshakes at the origin in each
# part (a connection whose first request is seen; stub_status's accepted connections beside it
# catch connections that never carried a request). ORIGIN_EXPIRES=1h: nginx adds "Expires" and
# "Cache-Control: max-age" to every reply (as a static site often does; the slow origin itself
# says nothing of freshness and has no validators). ORIGIN_TLS: the versions nginx offers
# (default "TLSv1.2 TLSv1.3"; Debian 12's nginx alone offers up to TLSv1.2). QUICK=1: 8 clicks. Results: OUT_DIR/
# https-reader.md and .tsv, the readers' JSON, nginx's log. Everything runs in a private
# loopback-only network namespace, since the proxy fetches links it chose.
set -u -o pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$HERE/lib.sh"
BUILD=$(cd "${1:-$HERE/../build}" && pwd)
bench_enter_netns "$0" "$BUILD"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

[[ ${QUICK:-0} == 1 ]] && : "${READER_CLICKS:=8}" "${BROWSER_CLICKS:=3}"
bench_reader_defaults
BROWSER_START=${BROWSER_START:-/library/intro.html}
BROWSER_CLICKS=${BROWSER_CLICKS:-5}
CHROMIUM=${CHROMIUM:-/usr/bin/chromium}
TARVELLO_BIN=${TARVELLO_BIN:-$BUILD/tarvello}
ORIGIN_HOST=127.0.0.2
SLOW_HOST=127.0.0.3
SLOW_PORT=18280
STATUS_PORT=8080
PORT=18296
ORIGIN="https://$ORIGIN_HOST"
SLOW="http://$SLOW_HOST:$SLOW_PORT"

log() { printf '[%s] https-reader: %s\n' "$(date +%H:%M:%S)" "$*" >&2; }
RUN=$(mktemp -d -t tarvello-https-reader.XXXXXX)
chmod 755 "$RUN"
OUT_DIR=${OUT_DIR:-$RUN/out}
mkdir -p "$OUT_DIR" "$RUN/tmp" "$RUN/home" "$RUN/chromium-home/.pki/nssdb"
pids=()
cleanup() {
    local p
    bench_stop_tarvello
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
    [[ ${KEEP_RUN:-0} == 1 ]] && log "run dir kept: $RUN" || rm -rf "$RUN"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ------------------------------------------------------------------ authority, origin, proxy
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$RUN/ca.key" -out "$RUN/ca.crt" \
    -subj "/CN=bench origin authority" -days 2 -addext basicConstraints=critical,CA:TRUE,pathlen:0 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$RUN/leaf.key" -out "$RUN/leaf.csr" \
    -subj "/CN=$ORIGIN_HOST" 2>/dev/null
printf 'subjectAltName=IP:%s\n' "$ORIGIN_HOST" > "$RUN/leaf.ext"
openssl x509 -req -in "$RUN/leaf.csr" -CA "$RUN/ca.crt" -CAkey "$RUN/ca.key" -CAcreateserial -days 2 \
    -extfile "$RUN/leaf.ext" -out "$RUN/leaf.crt" 2>/dev/null || { log "no test authority"; exit 1; }

user=""; [[ $(id -u) -eq 0 ]] && user="user root root;"
cat > "$RUN/nginx.conf" <<CONF
$user
daemon off; worker_processes 2; pid $RUN/nginx.pid; error_log $RUN/error.log warn;
events { worker_connections 4096; }
http {
    client_body_temp_path $RUN/tmp; proxy_temp_path $RUN/tmp; fastcgi_temp_path $RUN/tmp;
    uwsgi_temp_path $RUN/tmp; scgi_temp_path $RUN/tmp;
    log_format tls '\$msec \$request_time \$connection \$connection_requests \$ssl_session_reused '
                   '\$ssl_protocol "\$http_x_reader" \$status \$body_bytes_sent "\$request"';
    server {
        listen $ORIGIN_HOST:443 ssl;
        ssl_certificate $RUN/leaf.crt; ssl_certificate_key $RUN/leaf.key;
        ssl_session_cache shared:bench:1m; ssl_protocols ${ORIGIN_TLS:-TLSv1.2 TLSv1.3};
        access_log $RUN/access.log tls;
        location / { proxy_pass $SLOW; $([[ -n ${ORIGIN_EXPIRES:-} ]] && echo "expires $ORIGIN_EXPIRES;") }
    }
    server {
        listen $ORIGIN_HOST:$STATUS_PORT; access_log off;
        location = /status { stub_status; }
    }
}
CONF
"$PYTHON" "$HERE/slow-origin.py" "$READER_SITE" "$SLOW_HOST" "$SLOW_PORT" "$READER_DELAY_MS" > "$RUN/slow-origin.out" 2>&1 &
pids+=($!)
nginx -p "$RUN" -c "$RUN/nginx.conf" > "$RUN/nginx.out" 2>&1 &
pids+=($!)
printf '[BASE]\r\n_HTTPSCACHE = TRUE\r\n_TUNNELPORTS = 443\r\n' > "$RUN/home/TTAR.INI"
up=0
bench_start_tarvello "$TARVELLO_BIN" "$RUN" "$PORT" SSL_CERT_FILE="$RUN/ca.crt" &&
for _ in $(seq 100); do
    curl -s -o /dev/null -f --noproxy '*' "$SLOW/__stats" &&
        curl -s -o /dev/null -f --noproxy '*' "http://$ORIGIN_HOST:$STATUS_PORT/status" &&
        curl -s -o /dev/null -x 127.0.0.1:$PORT http://tarvello/ && { up=1; break; }
    sleep 0.1
done
# The authority is made at the first CONNECT: one that trusts only the origins' authority stops at
# Tarvello's certificate, before any request.
curl -s -o /dev/null -x 127.0.0.1:$PORT --cacert "$RUN/ca.crt" "$ORIGIN/" && up=0
[[ -s $RUN/home/TVCA.CRT ]] || up=0
((up)) || { log "not answering (slow origin, nginx, Tarvello) or no TVCA.CRT"; tail -n 5 "$RUN/nginx.out" "$RUN/tarvello.log" >&2; exit 1; }
commit=$(git -C "$HERE" rev-parse --short HEAD 2>/dev/null || echo -)
log "Tarvello $TARVELLO_BIN (tree at $commit), load average $(cut -d' ' -f1-3 /proc/loadavg)"

accepted() { curl --noproxy '*' -s --max-time 5 "http://$ORIGIN_HOST:$STATUS_PORT/status" | awk 'NR == 3 { print $1 }'; }
log_lines() { wc -l < "$RUN/access.log" 2>/dev/null || echo 0; }
PHASES="$RUN/phases.tsv"
: > "$PHASES"
mark() { printf '%s\t%s\t%s\n' "$1" "$(log_lines)" "$(accepted)" >> "$PHASES"; }

# ------------------------------------------------------------------ the three parts
reader() {  # reader NAME WAIT AUTHORITY [reader.py options]
    local name=$1 wait=$2 authority=$3
    shift 3
    curl --noproxy '*' -s -o /dev/null "$SLOW/__reset"
    mark "$name-start"
    "$PYTHON" "$HERE/reader.py" "$ORIGIN" "$READER_START" "$READER_CLICKS" "$wait" "$READER_SEED" \
        "$OUT_DIR/reader-$name.json" --ca "$authority" --stats "$SLOW" "$@" > "$RUN/reader-$name.out" 2>&1 ||
        log "$name reader failed: $(tail -3 "$RUN/reader-$name.out")"
    mark "$name-end"
    curl --noproxy '*' -s "$SLOW/__stats" > "$OUT_DIR/origin-$name.json"
}
log "proxy: $READER_CLICKS clicks through Tarvello (${READER_WAIT}s between clicks)"
reader proxy "$READER_WAIT" "$RUN/home/TVCA.CRT" --proxy "127.0.0.1:$PORT"

if [[ ${SKIP_BROWSER:-0} != 1 && -x $CHROMIUM && -d $HERE/../tests/e2e/node_modules/playwright-core ]]; then
    log "browser: Chromium, $BROWSER_START and $BROWSER_CLICKS clicks on its next link"
    certutil -N -d "sql:$RUN/chromium-home/.pki/nssdb" --empty-password &&
        certutil -A -d "sql:$RUN/chromium-home/.pki/nssdb" -n "Tarvello local authority" -t C,, \
            -i "$RUN/home/TVCA.CRT" || log "could not fill the NSS database"
    printf '{"chromium": "%s", "proxyPort": %s, "home": "%s", "start": "%s", "clicks": %s}\n' "$CHROMIUM" "$PORT" \
        "$RUN/chromium-home" "$ORIGIN$BROWSER_START" "$BROWSER_CLICKS" > "$RUN/browser.json"
    mark browser-start
    timeout 300 node "$HERE/https-browser.js" "$RUN/browser.json" > "$OUT_DIR/browser.json" 2> "$RUN/browser.err" ||
        log "browser failed: $(tail -c 600 "$OUT_DIR/browser.json" "$RUN/browser.err")"
    mark browser-end
else
    log "browser: skipped"
fi

bench_stop_tarvello
log "direct: the same pages straight from the origin"
reader direct 0.2 "$RUN/ca.crt" --replay "$OUT_DIR/reader-proxy.json"
cp "$RUN/access.log" "$PHASES" "$OUT_DIR/" 2>/dev/null

# ------------------------------------------------------------------ figures
python3 - "$OUT_DIR" "$RUN/access.log" "$PHASES" <<'EOF' > "$OUT_DIR/https-reader.tsv"
import json, statistics, sys
out, access, phases_file = sys.argv[1:4]
def load(name):
    try:
        with open(f"{out}/{name}") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None
entries = []
with open(access) as f:
    for line in f:
        parts = line.split(" ", 6)
        if len(parts) == 7:
            entries.append({"end": float(parts[0]), "took": float(parts[1]), "conn": parts[2],
                            "nth": int(parts[3]), "resumed": parts[4] == "r"})
marks = {}
with open(phases_file) as f:
    for line in f:
        name, lines, acc = line.rstrip("\n").split("\t")
        marks[name] = (int(lines), int(acc or 0))

def row(part, name, value):
    print(f"{part}\t{name}\t{value}")

def handshakes(part, reader):
    """Connections opened at the origin during the part: one TLS handshake each."""
    (l0, a0), (l1, a1) = marks.get(f"{part}-start", (0, 0)), marks.get(f"{part}-end", (0, 0))
    opened = [e for e in entries[l0:l1] if e["nth"] == 1]
    row(part, "origin_handshakes", len(opened))
    row(part, "origin_resumed", sum(e["resumed"] for e in opened))
    row(part, "origin_accepted", a1 - a0 - 1)
    row(part, "origin_requests", l1 - l0)
    if reader:
        clicks = reader["clicks"]
        starts = [c["start"] for c in clicks] + [reader["summary"].get("end", float("inf"))]
        per = [sum(1 for e in opened if starts[i] <= e["end"] - e["took"] < starts[i + 1]) for i in range(len(clicks))]
        row(part, "origin_handshakes_per_click", round(len(opened) / max(1, len(clicks)), 2))
        row(part, "origin_handshakes_click_median", statistics.median(per) if per else "-")
        row(part, "origin_handshakes_click_max", max(per) if per else "-")

for part in ("proxy", "direct"):
    reader, origin = load(f"reader-{part}.json"), load(f"origin-{part}.json")
    if reader:
        s = reader["summary"]
        for key in ("clicks", "failed_clicks", "local_share", "page_local_share", "median_full_ms", "median_page_ms", "bytes_viewed",
                    "handshakes", "resumed", "tunnels", "reused", "cert_errors"):
            row(part, key, s.get(key, "-"))
    if origin:
        for key in ("ahead_requests", "ahead_bytes", "demand_requests"):
            row(part, key, origin[key])
        if reader:
            row(part, "ahead_per_viewed", round(origin["ahead_bytes"] / max(1, reader["summary"]["bytes_viewed"]), 2))
    handshakes(part, reader)
proxy, direct = load("reader-proxy.json"), load("reader-direct.json")
if proxy and direct and proxy["summary"]["median_full_ms"]:
    row("reader", "speedup", round(direct["summary"]["median_full_ms"] / proxy["summary"]["median_full_ms"], 2))
browser = load("browser.json")
if browser and "pages" in browser:
    row("browser", "pages", len(browser["pages"]))
    row("browser", "loaded", browser["loaded"])
    row("browser", "clicked", sum(1 for p in browser["pages"] if p["clicked"]))
    row("browser", "certificate_errors", browser["certificate_errors"])
    row("browser", "failed_requests", browser["failed_requests"])
    row("browser", "responses", sum(p["responses"] for p in browser["pages"]))
    row("browser", "issuer", ",".join(sorted({str(p.get("issuer")) for p in browser["pages"]})))
    row("browser", "median_load_ms", statistics.median(p["ms"] for p in browser["pages"]))
    if "browser-start" in marks:
        (l0, _), (l1, _) = marks["browser-start"], marks["browser-end"]
        row("browser", "origin_handshakes", sum(1 for e in entries[l0:l1] if e["nth"] == 1))
elif browser:
    row("browser", "fatal", browser.get("fatal", "?").splitlines()[0])
EOF
declare -A V=()
while IFS=$'\t' read -r a b c; do V["$a|$b"]=$c; done < "$OUT_DIR/https-reader.tsv"
get() { echo "${V["$1|$2"]:--}"; }
{
    echo "HTTPS reader: $(get proxy clicks) clicks through $READER_SITE over TLS (nginx in front of the slow origin," \
        "${READER_DELAY_MS} ms per request, ${ORIGIN_TLS:-TLSv1.2 TLSv1.3}${ORIGIN_EXPIRES:+, replies fresh for $ORIGIN_EXPIRES}), ${READER_WAIT} s between clicks (seed $READER_SEED, start $READER_START);" \
        "tree at $commit."
    echo
    echo "| figure | Tarvello | direct |"
    echo "|---|---:|---:|"
    echo "| clicks answered without the origin (page and parts) | $(get proxy local_share) | - |"
    echo "| clicks whose page came without the origin | $(get proxy page_local_share) | - |"
    echo "| median time to full page, ms | $(get proxy median_full_ms) | $(get direct median_full_ms) |"
    echo "| direct / Tarvello | $(get reader speedup) | |"
    echo "| median time to the page alone, ms | $(get proxy median_page_ms) | $(get direct median_page_ms) |"
    echo "| bytes fetched ahead per byte viewed | $(get proxy ahead_per_viewed) | - |"
    echo "| origin requests ahead / by the reader | $(get proxy ahead_requests) / $(get proxy demand_requests) | $(get direct ahead_requests) / $(get direct demand_requests) |"
    echo "| TLS handshakes at the origin (resumed) | $(get proxy origin_handshakes) ($(get proxy origin_resumed)) | $(get direct origin_handshakes) ($(get direct origin_resumed)) |"
    echo "| origin connections accepted (stub_status) | $(get proxy origin_accepted) | $(get direct origin_accepted) |"
    echo "| origin handshakes per click: mean, median, most | $(get proxy origin_handshakes_per_click), $(get proxy origin_handshakes_click_median), $(get proxy origin_handshakes_click_max) | $(get direct origin_handshakes_per_click), $(get direct origin_handshakes_click_median), $(get direct origin_handshakes_click_max) |"
    echo "| reader's handshakes (resumed) / CONNECTs | $(get proxy handshakes) ($(get proxy resumed)) / $(get proxy tunnels) | $(get direct handshakes) ($(get direct resumed)) / - |"
    echo "| failed clicks | $(get proxy failed_clicks) | $(get direct failed_clicks) |"
    echo "| certificate errors (reader) | $(get proxy cert_errors) | $(get direct cert_errors) |"
    echo
    if [[ -n ${V[browser|pages]:-} ]]; then
        echo "Chromium through Tarvello ($BROWSER_START, then its next link $BROWSER_CLICKS times): $(get browser loaded) of" \
            "$(get browser pages) pages loaded whole ($(get browser clicked) by a click), $(get browser responses) responses," \
            "$(get browser failed_requests) failed requests, $(get browser certificate_errors) certificate errors," \
            "issuer \"$(get browser issuer)\", median load $(get browser median_load_ms) ms," \
            "$(get browser origin_handshakes) origin handshakes."
    elif [[ -n ${V[browser|fatal]:-} ]]; then
        echo "Chromium: failed: $(get browser fatal)"
    fi
} | tee "$OUT_DIR/https-reader.md"
