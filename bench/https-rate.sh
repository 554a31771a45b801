#!/usr/bin/env bash
# bench/https-rate.sh [BUILD_DIR]: a cached 20 KiB page through Tarvello's HTTPS interception
# against the same page on the plain road (https-rate.py), and ab's rate on the plain road as a
# faster client's reference. nginx on 127.0.0.2 serves the page over plain HTTP (8080) and over
# TLS (8443) with a test authority made here, which Tarvello is pointed at with SSL_CERT_FILE;
# the page says Cache-Control: max-age=3600 and is fetched twice first, so every measured request
# is the cache's. Runs inside a private loopback-only network namespace. WORKERS, SECONDS_EACH.
set -u -o pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$HERE/lib.sh"
BUILD=$(cd "${1:-$HERE/../build}" && pwd)
PATH="$PATH:/usr/sbin:/sbin"
if [[ ${TARVELLO_BENCH_NETNS:-} != 1 ]]; then
    ns=(unshare --net); [[ $(id -u) -eq 0 ]] || ns=(unshare -rn)
    exec "${ns[@]}" env TARVELLO_BENCH_NETNS=1 "$0" "$BUILD"
fi
ip link set lo up
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
RUN=$(mktemp -d -t tarvello-https-rate.XXXXXX)
chmod 755 "$RUN"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$RUN"' EXIT

# The origins' authority and the leaf for 127.0.0.2.
bench_origin_authority "$RUN"

mkdir -p "$RUN/docroot" "$RUN/tmp" "$RUN/home"
head -c 20480 /dev/zero | tr '\0' 'x' > "$RUN/docroot/page20k.html"
user=""; [[ $(id -u) -eq 0 ]] && user="user root root;"
cat > "$RUN/nginx.conf" <<CONF
$user
daemon off; worker_processes 2; pid $RUN/nginx.pid; error_log $RUN/error.log warn;
events { worker_connections 4096; }
http {
    access_log off; client_body_temp_path $RUN/tmp; proxy_temp_path $RUN/tmp; fastcgi_temp_path $RUN/tmp;
    uwsgi_temp_path $RUN/tmp; scgi_temp_path $RUN/tmp; default_type text/html; expires 1h;
    server { listen 127.0.0.2:8080; root $RUN/docroot; }
    server { listen 127.0.0.2:8443 ssl; ssl_certificate $RUN/leaf.crt; ssl_certificate_key $RUN/leaf.key;
             root $RUN/docroot; }
}
CONF
nginx -p "$RUN" -c "$RUN/nginx.conf" & pids+=($!)
printf '[BASE]\r\n_HTTPSCACHE = TRUE\r\n_TUNNELPORTS = 443, 8443\r\n' > "$RUN/home/TTAR.INI"
PORT=18198
SSL_CERT_FILE="$RUN/ca.crt" TARVELLO_HOME="$RUN/home" TARVELLO_HEADLESS=1 TARVELLO_RUNTIME_DIR="$RUN/tmp" \
    TARVELLO_REGISTRY="$RUN/registry.txt" TARVELLO_WINDIR="$RUN/tmp" "$BUILD/tarvello" $PORT > "$RUN/tarvello.log" 2>&1 &
tpid=$!; pids+=($tpid)
for _ in $(seq 50); do curl -s -o /dev/null --noproxy '*' http://127.0.0.2:8080/ && \
    curl -s -o /dev/null -x 127.0.0.1:$PORT http://tarvello/ && break; sleep 0.1; done
for _ in 1 2; do
    curl -s -o /dev/null -x 127.0.0.1:$PORT http://127.0.0.2:8080/page20k.html
    curl -s -o /dev/null -x 127.0.0.1:$PORT --cacert "$RUN/home/TVCA.CRT" https://127.0.0.2:8443/page20k.html
done
grep -c "from cache" "$RUN/tarvello.log" | sed 's/^/primed, served from the cache: /'
echo "ab -n 3000 -c 8, plain road:"
ab -q -n 3000 -c 8 -X 127.0.0.1:$PORT http://127.0.0.2:8080/page20k.html 2>&1 | grep -E "Requests per second|Failed"
printf 'way\trequests\treq/s\tproxy CPU us/req\terrors\n'
python3 "$HERE/https-rate.py" $PORT $tpid http://127.0.0.2:8080/page20k.html 127.0.0.2 8443 /page20k.html \
    "$RUN/home/TVCA.CRT"
echo "origin TLS handshakes: $(grep -c 'Opening ' "$RUN/tarvello.log") CONNECTs opened"
