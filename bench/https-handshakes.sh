#!/usr/bin/env bash
# bench/https-handshakes.sh [BUILD_DIR]: a reader of an https site through Tarvello's interception
# (one CONNECT kept, like a browser's; each page with its two images, then READ_SECONDS of reading
# while the look-ahead runs, then a linked page), and the new TLS connections the origin saw per
# page load (nginx's $connection and $ssl_session_reused), full and resumed. nginx on 127.0.0.2
# with a test authority made here; inside a private loopback-only network namespace.
set -u -o pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$HERE/lib.sh"
BUILD=$(cd "${1:-$HERE/../build}" && pwd)
if [[ ${NETNS:-} != 1 ]]; then exec unshare -rn env NETNS=1 "$0" "$BUILD"; fi
ip link set lo up
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
PATH="$PATH:/usr/sbin:/sbin"
RUN=$(mktemp -d -t hs.XXXXXX); chmod 755 "$RUN"; pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$RUN"' EXIT
bench_origin_authority "$RUN"
mkdir -p "$RUN/docroot" "$RUN/tmp" "$RUN/home"
for i in $(seq 0 9); do
  links=""; for j in 1 2 3; do links+="<a href=\"/p$(( (i+j) % 10 )).html\">next</a> "; done
  printf '<html><head><title>p%s</title></head><body><img src="/i%sa.png"><img src="/i%sb.png">%s%s</body></html>' \
    $i $i $i "$links" "$(head -c 8000 /dev/zero | tr '\0' 'x')" > "$RUN/docroot/p$i.html"
  head -c 3000 /dev/zero > "$RUN/docroot/i${i}a.png"; head -c 3000 /dev/zero > "$RUN/docroot/i${i}b.png"
done
user=""; [[ $(id -u) -eq 0 ]] && user="user root root;"
cat > "$RUN/nginx.conf" <<CONF
$user
daemon off; worker_processes 1; pid $RUN/nginx.pid; error_log $RUN/error.log warn;
events { worker_connections 1024; }
http {
    log_format c '\$connection \$ssl_session_reused \$request';
    access_log $RUN/access.log c; client_body_temp_path $RUN/tmp; proxy_temp_path $RUN/tmp;
    fastcgi_temp_path $RUN/tmp; uwsgi_temp_path $RUN/tmp; scgi_temp_path $RUN/tmp; default_type text/html;
    types { text/html html; image/png png; }
    server { listen 127.0.0.2:443 ssl; ssl_certificate $RUN/leaf.crt; ssl_certificate_key $RUN/leaf.key;
             root $RUN/docroot; }
}
CONF
nginx -p "$RUN" -c "$RUN/nginx.conf" & pids+=($!)
printf '[BASE]\r\n_HTTPSCACHE = TRUE\r\n_TUNNELPORTS = 443\r\n' > "$RUN/home/TTAR.INI"
PORT=18199
SSL_CERT_FILE="$RUN/ca.crt" TARVELLO_HOME="$RUN/home" TARVELLO_HEADLESS=1 TARVELLO_RUNTIME_DIR="$RUN/tmp" \
    TARVELLO_REGISTRY="$RUN/registry.txt" TARVELLO_WINDIR="$RUN/tmp" "$BUILD/tarvello" $PORT > "$RUN/tarvello.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do curl -s -o /dev/null -x 127.0.0.1:$PORT http://tarvello/ && break; sleep 0.1; done
python3 - $PORT "$RUN/home/TVCA.CRT" "$RUN/access.log" "${READ_SECONDS:-3}" <<'PY'
import socket, ssl, sys, time
port, trust, log, read = int(sys.argv[1]), sys.argv[2], sys.argv[3], float(sys.argv[4])
def tunnel():
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    s.sendall(b"CONNECT 127.0.0.2:443 HTTP/1.1\r\nHost: 127.0.0.2:443\r\n\r\n")
    head = b""
    while b"\r\n\r\n" not in head:
        head += s.recv(1)
    return ssl.create_default_context(cafile=trust).wrap_socket(s, server_hostname="127.0.0.2")
def get(t, path):
    t.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.2\r\nUser-Agent: reader\r\n\r\n".encode())
    data = b""
    while b"\r\n\r\n" not in data:
        data += t.recv(65536)
    head, _, body = data.partition(b"\r\n\r\n")
    n = int([l.split(b":")[1] for l in head.split(b"\r\n") if l.lower().startswith(b"content-length")][0])
    while len(body) < n:
        body += t.recv(65536)
    return head.split(b"\r\n")[0]
def entries():
    with open(log) as f:
        return [l.split(" ", 2) for l in f.read().splitlines()]
t = tunnel()
pages = [0, 1, 2, 3, 4, 5, 6, 7]
seen = 0
print("page\torigin requests\tnew origin TLS connections (full/resumed)")
tot_full = tot_res = 0
for p in pages:
    before = entries()
    known = {e[0] for e in before}
    get(t, f"/p{p}.html"); get(t, f"/i{p}a.png"); get(t, f"/i{p}b.png")
    time.sleep(read)  # the user reads; the look-ahead runs
    now = entries()[len(before):]
    new = {}
    for c, r, _ in now:
        if c not in known:
            new.setdefault(c, r)
    full = sum(1 for r in new.values() if r == "."); res = len(new) - full
    tot_full += full; tot_res += res
    print(f"p{p}\t{len(now)}\t{len(new)} ({full}/{res})")
print(f"total: {len(pages)} page loads, {tot_full} full + {tot_res} resumed handshakes, "
      f"{(tot_full + tot_res) / len(pages):.2f} per page load")
PY
echo "the proxy's log: $(grep -c '^TLS to .*full' "$RUN/tarvello.log") full, $(grep -c '^TLS to .*resumed' "$RUN/tarvello.log") resumed"
