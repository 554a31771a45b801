#!/usr/bin/env bash
# bench/load.sh [BUILD_DIR]: CLIENTS simultaneous browsers (default 256) for DURATION seconds
# (default 300) of mixed traffic through BUILD_DIR/tarvello (default build), with the look-ahead
# running: the clients work in bursts (BURST seconds, default 8) separated by QUIET seconds
# (default 2.5) of silence, so that the proxy's idle second passes, look-ahead fetches start, and
# the next burst cancels them. Reports requests per second, errors (a reply that is not complete,
# or a status other than the one the request should get; goal 0) and the proxy's resident memory
# after WARMUP seconds (default 30) against the end (goal: grows less than 5%).
#
# Mixed traffic, per request: a linked page of an nginx site on 127.0.0.2 (the look-ahead's
# food), an image, a 1 MiB file, HEAD, a POST, the proxy's own menu page, a one-word host. Pages
# link to each other and to images, so look-ahead always has candidates.
#
# Everything runs inside a private network namespace that has only loopback. Figures and the
# proxy's log go to OUT_DIR (default: a new folder under /tmp, printed at the end).
# bench/soak.sh runs this for two hours.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
PATH="$PATH:/usr/sbin:/sbin"

if [[ "${TARVELLO_LOAD_NETNS:-}" != "1" ]]; then
    build=$(cd "$repo" && cd "${1:-build}" && pwd) || { echo "load: no build folder ${1:-build}" >&2; exit 2; }
    [[ -x "$build/tarvello" ]] || { echo "load: $build/tarvello is not built" >&2; exit 2; }
    command -v nginx >/dev/null || { echo "load: nginx is needed (scripts/deps)" >&2; exit 2; }
    if [[ $(id -u) -eq 0 ]]; then
        ns=(unshare --net --pid --fork --mount-proc)
    else
        ns=(unshare -r --net --pid --fork --mount-proc)
    fi
    exec "${ns[@]}" env TARVELLO_LOAD_NETNS=1 "$0" "$build"
fi

build=$1
ip link set lo up
CLIENTS=${CLIENTS:-256}
DURATION=${DURATION:-300}
WARMUP=${WARMUP:-30}
BURST=${BURST:-8}
QUIET=${QUIET:-2.5}
port=${TARVELLO_PORT:-19981}
origin_port=${ORIGIN_PORT:-8081}
out=${OUT_DIR:-$(mktemp -d -t tarvello-load.XXXXXX)}
mkdir -p "$out"
work=$(mktemp -d -t tarvello-load-work.XXXXXX)
chmod 755 "$work"
mkdir -p "$work/home" "$work/runtime" "$work/windows" "$work/site" "$work/nginx"
chmod 700 "$work/runtime"

# The site: 3000 pages, each linking to 8 others and 4 images; 20 images; one 1 MiB file.
python3 - "$work/site" <<'EOF'
import os, random, sys
root = sys.argv[1]
rng = random.Random(7)
# The clients ask for the first 300 pages only; the links also reach 2700 pages no client asks
# for, so that once the clients have the 300 in the cache the look-ahead still has work.
for i in range(3000):
    links = "".join(f'<a href="/p{rng.randrange(3000)}.html">link</a> ' for _ in range(8))
    images = "".join(f'<img src="/i{rng.randrange(20)}.gif">' for _ in range(4))
    text = "lorem ipsum " * rng.randrange(100, 2000)
    with open(os.path.join(root, f"p{i}.html"), "w") as f:
        f.write(f"<html><head><title>page {i}</title></head><body>{links}{images}"
                f'<a href="mailto:u{i}@example.test">m</a><p>{text}</p></body></html>')
for i in range(20):
    with open(os.path.join(root, f"i{i}.gif"), "wb") as f:
        f.write(b"GIF89a" + os.urandom(rng.randrange(500, 20000)))
with open(os.path.join(root, "big.bin"), "wb") as f:
    f.write(os.urandom(1 << 20))
EOF

cat > "$work/nginx/nginx.conf" <<EOF
worker_processes 2;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    types { text/html html; image/gif gif; application/octet-stream bin; }
    server {
        listen 127.0.0.2:$origin_port;
        root $work/site;
        location = /post { return 200 "posted"; }
    }
}
EOF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginx_pid=$!

env TARVELLO_HOME="$work/home" TARVELLO_HEADLESS=1 TARVELLO_RUNTIME_DIR="$work/runtime" \
    TARVELLO_REGISTRY="$work/registry.txt" TARVELLO_WINDIR="$work/windows" \
    "$build/tarvello" "$port" > "$out/tarvello.log" 2>&1 &
pid=$!
cleanup() {
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    kill -TERM "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && (exec 3<>"/dev/tcp/127.0.0.2/$origin_port") 2>/dev/null && break
    sleep 0.1
done

status=0
python3 - "$port" "$origin_port" "$pid" "$CLIENTS" "$DURATION" "$WARMUP" "$BURST" "$QUIET" "$out" <<'EOF' || status=$?
import asyncio, json, random, re, sys, time

port, origin_port, pid, clients = (int(a) for a in sys.argv[1:5])
duration, warmup, burst, quiet = (float(a) for a in sys.argv[5:9])
out = sys.argv[9]
origin = f"http://127.0.0.2:{origin_port}"
counts = {"requests": 0, "errors": 0, "bytes": 0}
errors = {}
rss = []


def rss_kib():
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def pick(rng):
    r = rng.random()
    if r < 0.60:
        return b"GET %s/p%d.html HTTP/1.0\r\nUser-Agent: load\r\n\r\n" % (origin.encode(), rng.randrange(300)), (200,)
    if r < 0.75:
        return b"GET %s/i%d.gif HTTP/1.0\r\n\r\n" % (origin.encode(), rng.randrange(20)), (200,)
    if r < 0.78:
        return b"GET %s/big.bin HTTP/1.0\r\n\r\n" % origin.encode(), (200,)
    if r < 0.84:
        return b"HEAD %s/p%d.html HTTP/1.0\r\n\r\n" % (origin.encode(), rng.randrange(300)), (200,)
    if r < 0.90:
        return b"POST %s/post HTTP/1.0\r\nContent-Length: 11\r\n\r\nhello=world" % origin.encode(), (200,)
    if r < 0.95:
        return b"GET http://localhost/ HTTP/1.0\r\n\r\n", (200, 304)
    # A one-word host: a shortcut's 301, or 302 to the bookmarkable page of the shortcuts.
    return b"GET http://news/ HTTP/1.0\r\n\r\n", (200, 301, 302, 404)


def complete(raw, head_only):
    head, sep, body = raw.partition(b"\r\n\r\n")
    if not sep:
        return False
    if head_only:
        return True
    m = re.search(rb"\r\ncontent-length:[ \t]*(\d+)", head, re.I)
    return m is None or int(m.group(1)) == len(body)


async def one(rng):
    request, statuses = pick(rng)
    reader, writer = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", port), 10)
    try:
        writer.write(request)
        await writer.drain()
        raw = await asyncio.wait_for(reader.read(-1), 30)
    finally:
        writer.close()
    counts["bytes"] += len(raw)
    status = int(raw.split(b" ", 2)[1]) if raw.startswith(b"HTTP/") and raw.count(b" ") >= 1 else 0
    if status not in statuses or not complete(raw, request.startswith(b"HEAD")):
        key = f"{request.split(b' ')[0].decode()} {request.split(b' ')[1][:60].decode(errors='replace')} -> {raw[:40]!r}"
        errors[key] = errors.get(key, 0) + 1
        return False
    return True


async def client(n, start, end):
    rng = random.Random(n)
    while time.monotonic() < end:
        phase = (time.monotonic() - start) % (burst + quiet)
        if phase >= burst:
            await asyncio.sleep(burst + quiet - phase)
            continue
        try:
            ok = await one(rng)
        except (OSError, asyncio.TimeoutError, ValueError) as e:
            errors[repr(e)[:80]] = errors.get(repr(e)[:80], 0) + 1
            ok = False
        counts["requests"] += 1
        counts["errors"] += 0 if ok else 1


async def sampler(start, end):
    while time.monotonic() < end:
        rss.append((round(time.monotonic() - start, 1), rss_kib()))
        await asyncio.sleep(5)


async def main():
    start = time.monotonic()
    end = start + duration
    await asyncio.gather(sampler(start, end), *(client(n, start, end) for n in range(clients)))
    return time.monotonic() - start


elapsed = asyncio.run(main())
after_warmup = next((k for t, k in rss if t >= warmup), rss[0][1] if rss else 0)
final = rss_kib()
growth = 100.0 * (final - after_warmup) / after_warmup if after_warmup else 0.0
lookahead = sum(1 for line in open(f"{out}/tarvello.log", errors="replace") if line.startswith("Sneak"))
summary = {
    "clients": clients, "seconds": round(elapsed, 1), "requests": counts["requests"],
    "requests_per_second": round(counts["requests"] / elapsed, 1),
    "mib_per_second": round(counts["bytes"] / elapsed / (1 << 20), 2), "errors": counts["errors"],
    "rss_after_warmup_kib": after_warmup, "rss_end_kib": final, "rss_growth_percent": round(growth, 2),
    "lookahead_log_lines": lookahead, "error_kinds": dict(sorted(errors.items(), key=lambda e: -e[1])[:10]),
}
with open(f"{out}/summary.json", "w") as f:
    json.dump({"summary": summary, "rss_samples": rss}, f, indent=1)
for key, value in summary.items():
    print(f"{key}: {value}")
sys.exit(0 if counts["errors"] == 0 and growth < 5.0 else 1)
EOF
echo "load: figures in $out"
exit $status
