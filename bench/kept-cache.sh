#!/usr/bin/env bash
# bench/kept-cache.sh [BUILD_DIR]: a start with a full kept cache ("_KEEPCACHE", 500 MB by
# default) against a start with an empty one: the time until Tarvello listens, its memory once
# it listens and after the first page served from each site (the first use checks a site's
# index), median of KEPT_RUNS starts. The cache is filled through the proxy from a local origin,
# inside a loopback-only network namespace. Knobs: KEPT_MB (500), KEPT_PAGE_KB (50),
# KEPT_SITES (20), KEPT_RUNS (5). Results: OUT_DIR/kept-cache.md (default a new /tmp directory).
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$HERE/lib.sh"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
if [[ ${TARVELLO_BENCH_NETNS:-} != 1 ]]; then
    bench_prepare "${1:-build-bench}"
    export TARVELLO_BIN=$BENCH_BIN OUT_DIR=${OUT_DIR:-$(mktemp -d /tmp/tarvello-kept.XXXXXX)}
fi
bench_enter_netns "$0" "$@"
mkdir -p "$OUT_DIR"
"$PYTHON" "$HERE/kept-cache.py" "$TARVELLO_BIN" "$OUT_DIR" | tee "$OUT_DIR/kept-cache.md"
