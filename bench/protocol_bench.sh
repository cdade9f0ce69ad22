#!/usr/bin/env bash
# Start-up and ping throughput of verdanote-mcp side by side with the npm reference filesystem MCP
# server (installed under bench/peers by this script, pinned by its lock file). Run by hand:
#   bench/protocol_bench.sh [start-up runs (default 30)] [pings (default 10000)]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-30}
pings=${2:-10000}

scripts/install-deps >/dev/null
scripts/build >/dev/null 2>&1 || { echo "build failed: run scripts/build" >&2; exit 1; }
if [ ! -d bench/peers/node_modules ] || [ bench/peers/package-lock.json -nt bench/peers/node_modules/.package-lock.json ]; then
  (cd bench/peers && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/allowed"

ours=$(HOME="$work/home" build/bench/bench_protocol_bench "$runs" "$pings" build/verdanote-mcp)
peer=$(build/bench/bench_protocol_bench "$runs" "$pings" node \
  bench/peers/node_modules/@modelcontextprotocol/server-filesystem/dist/index.js "$work/allowed")

field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$2"; }
printf '%-22s %18s %18s\n' "" "start-up (median)" "pings per second"
printf '%-22s %15s ms %18s\n' "verdanote-mcp" "$(field startup_median_ms "$ours")" "$(field pings_per_second "$ours")"
printf '%-22s %15s ms %18s\n' "server-filesystem" "$(field startup_median_ms "$peer")" "$(field pings_per_second "$peer")"
awk -v a="$(field startup_median_ms "$ours")" -v b="$(field startup_median_ms "$peer")" \
    -v c="$(field pings_per_second "$ours")" -v d="$(field pings_per_second "$peer")" \
    'BEGIN { printf "start-up: 1/%.0f of the peer'"'"'s (target at most 1/20); pings: %.1fx the peer'"'"'s (target at least 5x)\n", b / a, c / d }'
