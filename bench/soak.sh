#!/usr/bin/env bash
# bench/soak.sh [BUILD_DIR]: two hours of mixed traffic with the look-ahead running (bench/load.sh
# with DURATION=7200, 64 clients and a 5-minute warm-up unless set otherwise). Goals: 0 errors,
# resident memory after the warm-up grows less than 5% by the end. Not part of CI.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export DURATION=${DURATION:-7200} CLIENTS=${CLIENTS:-64} WARMUP=${WARMUP:-300}
exec "$here/load.sh" "$@"
