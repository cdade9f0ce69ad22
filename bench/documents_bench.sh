#!/usr/bin/env bash
# Runs the document benchmark side by side with the reference filesystem MCP server (installed
# under bench/peers from its lock file when missing). Run by hand; never part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build >/dev/null
if [ ! -d bench/peers/node_modules ] || [ bench/peers/package-lock.json -nt bench/peers/node_modules/.package-lock.json ]; then
  (cd bench/peers && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
build/bench/bench_documents_bench build/verdanote-mcp \
  bench/peers/node_modules/@modelcontextprotocol/server-filesystem/dist/index.js 2> >(grep -v '^Secure MCP\|^Client does not support' >&2)
