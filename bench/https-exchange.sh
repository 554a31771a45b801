#!/usr/bin/env bash
# bench/https-exchange.sh [BUILD_DIR]: the proxy's CPU per kept-alive request for a cached 20 KiB
# page on the plain road (http:// through the proxy, one kept connection) against the same page
# over HTTPS through the cache (one CONNECT, TLS opened by the proxy with the user's authority,
# then every request inside that one TLS connection). nginx on 127.0.0.2 serves the page over
# plain HTTP (8080) and TLS (8443, a leaf from a test authority made here, which Tarvello is
# pointed at with SSL_CERT_FILE); the page is fresh for an hour and fetched twice each way
# first, so every measured request is the cache's (nginx's log proves it). CPU is the proxy
# process's utime+stime from /proc over the requests; the client's own is not counted.
# Runs inside a private loopback-only network namespace.
# Knobs: EXCHANGE_N (requests per road and round, 20000), EXCHANGE_ROUNDS (3; the median is
# printed), TARVELLO_BIN (a program built elsewhere; otherwise BUILD_DIR, default build-bench,
# is built).
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$HERE/lib.sh"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
if [[ ${TARVELLO_BENCH_NETNS:-} != 1 ]]; then
    bench_need_packages nginx openssl curl python3
    bench_prepare "${1:-build-bench}"
    export TARVELLO_BIN=$BENCH_BIN
fi
bench_enter_netns "$0" "$@"

RUN=$(mktemp -d -t tarvello-https-exchange.XXXXXX)
chmod 755 "$RUN"
nginx_pid=""
trap 'bench_stop_tarvello; [[ -z $nginx_pid ]] || kill "$nginx_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$RUN"' EXIT

# The origin's authority and its leaf for 127.0.0.2.
bench_origin_authority "$RUN"

mkdir -p "$RUN/docroot" "$RUN/nginx" "$RUN/tarvello/home"
head -c 20480 /dev/zero | tr '\0' 'x' > "$RUN/docroot/page20k.html"
user=""; [[ $(id -u) -eq 0 ]] && user="user root root;"
t=$RUN/nginx
cat > "$t/nginx.conf" <<CONF
$user
daemon off; worker_processes 1; pid $t/nginx.pid; error_log $t/error.log warn;
events { worker_connections 256; }
http {
    access_log $t/access.log; client_body_temp_path $t; proxy_temp_path $t; fastcgi_temp_path $t;
    uwsgi_temp_path $t; scgi_temp_path $t; default_type text/html; expires 1h;
    server { listen 127.0.0.2:8080; root $RUN/docroot; }
    server { listen 127.0.0.2:8443 ssl; ssl_certificate $RUN/leaf.crt; ssl_certificate_key $RUN/leaf.key;
             root $RUN/docroot; }
}
CONF
nginx -p "$t" -c "$t/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do curl -s -o /dev/null http://127.0.0.2:8080/ && break; sleep 0.05; done

printf '[BASE]\r\n_HTTPSCACHE = TRUE\r\n_TUNNELPORTS = 443, 8443\r\n' > "$RUN/tarvello/home/TTAR.INI"
PORT=18197
bench_start_tarvello "$TARVELLO_BIN" "$RUN/tarvello" $PORT SSL_CERT_FILE="$RUN/ca.crt"
# The first CONNECT makes the user's authority; the warm-up's second fetch of each road is a hit.
for _ in 1 2; do
    curl -sf -o /dev/null -x 127.0.0.1:$PORT http://127.0.0.2:8080/page20k.html
    curl -sf -o /dev/null -x 127.0.0.1:$PORT --cacert "$RUN/tarvello/home/TVCA.CRT" \
        https://127.0.0.2:8443/page20k.html
done
echo "warm-up: $(grep -c ' from cache ' "$RUN/tarvello/tarvello.log" || true) of 4 fetches from the cache (the second of each road should be)"
before=$(wc -l < "$t/access.log")
"$PYTHON" "$HERE/https-exchange.py" $PORT "$TARVELLO_PID" http://127.0.0.2:8080/page20k.html \
    127.0.0.2 8443 /page20k.html "$RUN/tarvello/home/TVCA.CRT"
echo "origin requests while measuring: $(( $(wc -l < "$t/access.log") - before ))"
