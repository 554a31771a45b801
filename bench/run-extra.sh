#!/usr/bin/env bash
# bench/run-extra.sh: the measurements that bench/run-peers.sh lacks, against a running Tarvello.
# run-bench.sh calls it inside its loopback-only network namespace; by hand:
#     CANDIDATE=127.0.0.1:PORT CANDIDATE_PID=PID bench/run-extra.sh
#
#   cached  a 20 KiB page served from Tarvello's cache against squid warm and direct (ab, HTTP/1.0,
#           a new connection per request, median of EXTRA_REPS runs of EXTRA_AB_N requests)
#   bulk    an EXTRA_BULK_MB file (default 1024) with curl, direct and through Tarvello: MB/s
#           (median of EXTRA_BULK_RUNS), ratio to direct, Tarvello's peak RSS and CPU
#   reader  reader.py follows READER_CLICKS links (default 30) through Debian's Python manual,
#           served by slow-origin.py with READER_DELAY_MS (200) per request, waiting READER_WAIT
#           (3) seconds between clicks, through Tarvello; then the same pages direct. Reports the
#           share of clicks answered without a request of the reader reaching the origin (for the
#           page and its parts, and for the page alone), the median time to the full page (page
#           and inline resources) both ways, and the bytes the proxy fetched ahead per byte the
#           reader received (both as they went over the wire). READER_GZIP=1: the origin codes
#           pages and text parts with gzip for requests that allow it (slow-origin.py --gzip).
# QUICK=1: fewer requests, a 100 MiB file, 8 clicks. Results: OUT_DIR/extra.md (and .tsv).
# The reader part lets the proxy fetch links it chose: run it only inside a namespace with
# nothing but loopback (run-bench.sh does).
set -u -o pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$HERE/lib.sh"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

if [[ ${QUICK:-0} == 1 ]]; then
    : "${EXTRA_AB_N:=500}" "${EXTRA_REPS:=1}" "${EXTRA_BULK_MB:=100}" "${EXTRA_BULK_RUNS:=1}" "${READER_CLICKS:=8}"
fi
CANDIDATE=${CANDIDATE:?CANDIDATE=127.0.0.1:PORT of the running Tarvello}
CANDIDATE_PID=${CANDIDATE_PID:-}
EXTRA_AB_N=${EXTRA_AB_N:-3000}
EXTRA_AB_C=${EXTRA_AB_C:-8}
EXTRA_REPS=${EXTRA_REPS:-3}
EXTRA_BULK_MB=${EXTRA_BULK_MB:-1024}
EXTRA_BULK_RUNS=${EXTRA_BULK_RUNS:-3}
bench_reader_defaults
ORIGIN_HOST=127.0.0.2
ORIGIN_PORT=${EXTRA_ORIGIN_PORT:-18180}
SQUID_PORT=${EXTRA_SQUID_PORT:-18182}
SLOW_HOST=127.0.0.3
SLOW_PORT=${READER_PORT:-18280}
ORIGIN="http://$ORIGIN_HOST:$ORIGIN_PORT"
CLK_TCK=$(getconf CLK_TCK)
[[ $CANDIDATE =~ ^127\.[0-9]+\.[0-9]+\.[0-9]+:[0-9]+$ ]] || { echo "CANDIDATE must be 127.x.x.x:PORT" >&2; exit 1; }
if [[ -z $CANDIDATE_PID ]]; then
    CANDIDATE_PID=$(ss -ltnpH "sport = :${CANDIDATE##*:}" | grep -o 'pid=[0-9]*' | head -1 | cut -d= -f2)
fi

log() { printf '[%s] extra: %s\n' "$(date +%H:%M:%S)" "$*" >&2; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "NA"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || a == "NA" || b == "NA" || b == 0) print "-"; else printf "%.2f", a / b }'; }

RUN=$(mktemp -d -t tarvello-extra.XXXXXX)
chmod 755 "$RUN"
OUT_DIR=${OUT_DIR:-$RUN}
mkdir -p "$OUT_DIR"
TSV="$OUT_DIR/extra.tsv"
: > "$TSV"
record() { printf '%s\t%s\t%s\n' "$1" "$2" "$3" >> "$TSV"; }
declare -A V=()
get() { echo "${V["$1|$2"]:--}"; }
put() { V["$1|$2"]=$3; record "$1" "$2" "$3"; }

pids=()
cleanup() {
    local p
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
    [[ ${KEEP_RUN:-0} == 1 ]] && log "run dir kept: $RUN" || rm -rf "$RUN"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ------------------------------------------------------------------ content and services
log "content: 20 KiB page, ${EXTRA_BULK_MB} MiB file"
mkdir -p "$RUN/docroot" "$RUN/nginx-tmp" "$RUN/squid/cache"
python3 - "$RUN/docroot/page20k.html" <<'EOF'
import sys
head = "<!DOCTYPE html><html><head><title>cached page</title></head><body><h1>Cached page</h1>\n"
line = "<p>A page of twenty kibibytes for the cache benchmark, the same bytes every run.</p>\n"
tail = "</body></html>\n"
body = head
while len(body) + len(line) + len(tail) <= 20480:
    body += line
body += "." * (20480 - len(body) - len(tail)) + tail
open(sys.argv[1], "w").write(body)
EOF
openssl enc -aes-128-ctr -nosalt -pbkdf2 -pass pass:tarvello-extra -in /dev/zero 2>/dev/null |
    head -c $((EXTRA_BULK_MB * 1024 * 1024)) > "$RUN/docroot/big.bin"
touch -d '2024-01-01 00:00:00 UTC' "$RUN/docroot"/*

squid_user=""
if [[ $(id -u) == 0 ]]; then
    id proxy >/dev/null 2>&1 && squid_user="cache_effective_user proxy" || squid_user="cache_effective_user nobody"
    chown -R "${squid_user#cache_effective_user }" "$RUN/squid"
fi
for f in nginx squid; do
    sed -e "s|@RUN@|$RUN|g" -e "s|@DOCROOT@|$RUN/docroot|g" -e "s|@ORIGIN_PORT@|$ORIGIN_PORT|g" \
        -e "s|@ORIGIN_HOST@|$ORIGIN_HOST|g" -e "s|@SQUID_PORT@|$SQUID_PORT|g" -e "s|@SQUID_DIR@|$RUN/squid|g" \
        -e "s|@SQUID_USER_LINE@|$squid_user|g" "$HERE/peers/$f.conf.in" > "$RUN/$f.conf"
done
nginx -p "$RUN" -c "$RUN/nginx.conf" > "$RUN/nginx.out" 2>&1 &
pids+=($!)
squid -N -z -f "$RUN/squid.conf" > "$RUN/squid-init.out" 2>&1
squid -N -d1 -f "$RUN/squid.conf" > "$RUN/squid.out" 2>&1 &
pids+=($!)
"$PYTHON" "$HERE/slow-origin.py" "$READER_SITE" "$SLOW_HOST" "$SLOW_PORT" "$READER_DELAY_MS" \
    $([[ ${READER_GZIP:-0} == 1 ]] && echo --gzip) > "$RUN/slow-origin.out" 2>&1 &
pids+=($!)
wait_up() {  # wait_up URL [PROXY]
    local i args=(--noproxy '*')
    [[ -n ${2:-} ]] && args=(-x "http://$2")
    for i in $(seq 100); do
        curl -s -o /dev/null -f --max-time 2 "${args[@]}" "$1" && return 0
        sleep 0.1
    done
    log "not answering: $1 ${2:-}"
    return 1
}
wait_up "$ORIGIN/page20k.html" || exit 1
wait_up "$ORIGIN/page20k.html" "127.0.0.1:$SQUID_PORT" || exit 1
wait_up "http://$SLOW_HOST:$SLOW_PORT/__stats" || exit 1
origin_count() { curl --noproxy '*' -s --max-time 5 "$ORIGIN/nginx_status" | awk 'NR == 3 { print $3 }'; }

cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat" 2>/dev/null || echo 0; }

# ------------------------------------------------------------------ cached page
prime() {  # prime NAME PROXY: fetch the page twice; was the second one answered without the origin?
    local c
    curl -s -o /dev/null -x "http://$2" "$ORIGIN/page20k.html"
    sleep 0.3
    c=$(origin_count)
    curl -s -o /dev/null -x "http://$2" "$ORIGIN/page20k.html"
    sleep 0.3
    (($(origin_count) - c - 1 == 0)) && put "$1" cached yes || put "$1" cached no
}
ab_rate() {  # ab_rate NAME [PROXY]
    local name=$1 args=(-q -r -t 60 -n "$EXTRA_AB_N" -c "$EXTRA_AB_C") r out rates=() c
    [[ -n ${2:-} ]] && args+=(-X "$2")
    c=$(origin_count)
    for r in $(seq "$EXTRA_REPS"); do
        out="$RUN/ab-$name-$r.out"
        timeout 120 ab "${args[@]}" "$ORIGIN/page20k.html" > "$out" 2>&1
        rates+=("$(awk '/^Requests per second/ { print $4 }' "$out")")
        put "$name" "failed_$r" "$(awk '/^(Failed requests|Non-2xx responses)/ { s += $3 } END { print s + 0 }' "$out")"
    done
    put "$name" rps "$(printf '%s\n' "${rates[@]}" | median)"
    put "$name" origin_per_req "$(awk -v d=$(($(origin_count) - c - 1)) -v n=$((EXTRA_AB_N * EXTRA_REPS)) 'BEGIN { printf "%.2f", d / n }')"
}
log "cached page: priming"
prime squid "127.0.0.1:$SQUID_PORT"
prime tarvello "$CANDIDATE"
log "cached page: ab"
ab_rate direct
ab_rate squid "127.0.0.1:$SQUID_PORT"
ab_rate tarvello "$CANDIDATE"

# ------------------------------------------------------------------ bulk
bulk() {  # bulk NAME [PROXY]
    local name=$1 args=(--noproxy '*') r speeds=() code size speed peak=0 hwm k0 ticks=0 ok=0
    [[ -n ${2:-} ]] && args=(-x "http://$2")
    for r in $(seq "$EXTRA_BULK_RUNS"); do
        if [[ -n ${2:-} && -n $CANDIDATE_PID ]]; then
            echo 5 > "/proc/$CANDIDATE_PID/clear_refs" 2>/dev/null
            k0=$(cpu_ticks "$CANDIDATE_PID")
        fi
        read -r code size speed < <(curl -s -o /dev/null --max-time 600 "${args[@]}" \
            -w '%{http_code} %{size_download} %{speed_download}\n' "$ORIGIN/big.bin?run=$r")
        if [[ $code == 200 && $size == $((EXTRA_BULK_MB * 1024 * 1024)) ]]; then
            ok=$((ok + 1))
            speeds+=("$speed")
        else
            log "bulk $name run $r: HTTP $code, $size bytes"
        fi
        if [[ -n ${2:-} && -n $CANDIDATE_PID ]]; then
            hwm=$(awk '$1 == "VmHWM:" { print $2 }' "/proc/$CANDIDATE_PID/status")
            ((hwm > peak)) && peak=$hwm
            ticks=$((ticks + $(cpu_ticks "$CANDIDATE_PID") - k0))
        fi
    done
    put "$name" bulk_ok "$ok/$EXTRA_BULK_RUNS"
    put "$name" bulk_mbps "$(printf '%s\n' "${speeds[@]}" | median | awk '$1 != "NA" { printf "%.1f", $1 / 1e6 }')"
    if [[ -n ${2:-} && -n $CANDIDATE_PID ]]; then
        put "$name" peak_rss_mib "$(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')"
        put "$name" cpu_s_per_gb "$(awk -v t="$ticks" -v hz="$CLK_TCK" -v n="$EXTRA_BULK_RUNS" -v mb="$EXTRA_BULK_MB" \
            'BEGIN { printf "%.2f", t / hz / (n * mb * 1048576 / 1e9) }')"
    fi
}
log "bulk: ${EXTRA_BULK_MB} MiB x $EXTRA_BULK_RUNS"
bulk direct
bulk tarvello "$CANDIDATE"
rm -f "$RUN/docroot/big.bin"

# ------------------------------------------------------------------ reader
slow="http://$SLOW_HOST:$SLOW_PORT"
log "reader: $READER_CLICKS clicks through the proxy (${READER_WAIT}s between clicks)"
bench_reader "$OUT_DIR/reader-proxy" "$slow" "$READER_WAIT" --proxy "$CANDIDATE" ||
    log "reader failed: $(tail -3 "$OUT_DIR/reader-proxy.out")"
log "reader: the same pages direct"
bench_reader "$OUT_DIR/reader-direct" "$slow" 0.2 --replay "$OUT_DIR/reader-proxy.json" ||
    log "direct reader failed: $(tail -3 "$OUT_DIR/reader-direct.out")"
"$PYTHON" - "$OUT_DIR" "$TSV" <<'EOF'
import json, sys
out, tsv = sys.argv[1], sys.argv[2]
def load(name):
    try:
        with open(f"{out}/{name}") as f:
            return json.load(f)["summary"]
    except (OSError, ValueError, KeyError):
        return None
proxy, direct = load("reader-proxy.json"), load("reader-direct.json")
rows = []
for road, s in (("proxy", proxy), ("direct", direct)):
    if s:
        for key in ("clicks", "failed_clicks", "local_share", "page_local_share", "median_full_ms", "p90_full_ms",
                    "p90_origin_full_ms", "median_page_ms", "bytes_viewed", "ahead_requests", "ahead_bytes",
                    "demand_requests", "ahead_per_viewed", "coded_replies"):
            rows.append(("reader", f"{road}_{key}", "-" if s.get(key) is None else s[key]))
if proxy and direct and proxy["median_full_ms"]:
    rows.append(("reader", "speedup", round(direct["median_full_ms"] / proxy["median_full_ms"], 2)))
with open(tsv, "a") as f:
    for r in rows:
        f.write("\t".join(str(x) for x in r) + "\n")
EOF
while IFS=$'\t' read -r a b c; do V["$a|$b"]=$c; done < "$TSV"

# ------------------------------------------------------------------ report
{
    echo "## Tarvello's own measurements"
    echo
    echo "Cached 20 KiB page, ab -n $EXTRA_AB_N -c $EXTRA_AB_C (HTTP/1.0, new connection each), median of $EXTRA_REPS runs."
    echo "'cached': the second of two fetches did not reach the origin. 'origin/req': origin requests per request during ab (0 = all from the cache)."
    echo
    echo "| target | req/s | x direct | x squid warm | cached | origin/req |"
    echo "|---|---:|---:|---:|---|---:|"
    for t in direct squid tarvello; do
        echo "| $t$([[ $t == squid ]] && echo " warm") | $(get $t rps) | $(ratio "$(get $t rps)" "$(get direct rps)") | $(ratio "$(get $t rps)" "$(get squid rps)") | $(get $t cached) | $(get $t origin_per_req) |"
    done
    echo
    echo "Bulk ${EXTRA_BULK_MB} MiB with curl, median of $EXTRA_BULK_RUNS; Tarvello's peak RSS (VmHWM, reset before each transfer) and CPU."
    echo
    echo "| target | MB/s | x direct | runs ok | peak RSS MiB | CPU s/GB |"
    echo "|---|---:|---:|---:|---:|---:|"
    echo "| direct | $(get direct bulk_mbps) | 1.00 | $(get direct bulk_ok) | - | - |"
    echo "| tarvello | $(get tarvello bulk_mbps) | $(ratio "$(get tarvello bulk_mbps)" "$(get direct bulk_mbps)") | $(get tarvello bulk_ok) | $(get tarvello peak_rss_mib) | $(get tarvello cpu_s_per_gb) |"
    echo
    echo "Reader: $(get reader proxy_clicks) clicks through $READER_SITE served with ${READER_DELAY_MS} ms per request$([[ ${READER_GZIP:-0} == 1 ]] && echo ", gzip-coded"), ${READER_WAIT} s between clicks (seed $READER_SEED, start $READER_START)."
    echo
    echo "| figure | value |"
    echo "|---|---:|"
    echo "| clicks answered without the origin (page and parts) | $(get reader proxy_local_share) |"
    echo "| clicks whose page came without the origin | $(get reader proxy_page_local_share) |"
    echo "| median time to full page, Tarvello, ms | $(get reader proxy_median_full_ms) |"
    echo "| median time to full page, direct, ms | $(get reader direct_median_full_ms) |"
    echo "| direct / Tarvello | $(get reader speedup) |"
    echo "| p90 time to full page, Tarvello / direct, ms | $(get reader proxy_p90_full_ms) / $(get reader direct_p90_full_ms) |"
    echo "| median time to the page alone, Tarvello / direct, ms | $(get reader proxy_median_page_ms) / $(get reader direct_median_page_ms) |"
    echo "| bytes fetched ahead per byte received | $(get reader proxy_ahead_per_viewed) |"
    echo "| origin requests ahead / by the reader | $(get reader proxy_ahead_requests) / $(get reader proxy_demand_requests) |"
    echo "| failed clicks, Tarvello / direct | $(get reader proxy_failed_clicks) / $(get reader direct_failed_clicks) |"
} | tee "$OUT_DIR/extra.md"
