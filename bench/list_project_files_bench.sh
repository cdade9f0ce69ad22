#!/usr/bin/env bash
# Runs list_project_files (in process and through the real binary) side by side with
# find-and-sort and single-threaded ripgrep on generated Projects of growing size, by hand:
#   bench/list_project_files_bench.sh            sizes 10k 50k 100k 200k 400k files
#   SIZES="200000" bench/list_project_files_bench.sh
#   BEFORE=path/to/old/verdanote-mcp bench/list_project_files_bench.sh   that binary too, side by side
# Trees are generated once under bench/out/ (ignored by git) and reused; caches are warm.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build default >/dev/null
bench=build/bench/bench_list_project_files_bench
out=bench/out
reps=${REPS:-5}
mkdir -p "$out"

# The best wall time of $reps runs of a shell command, in milliseconds.
best_ms() {
  local best="" t
  for _ in $(seq "$reps"); do
    local start=$(date +%s%N)
    bash -c "$1" >/dev/null
    t=$(( ($(date +%s%N) - start) / 1000000 ))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}

for n in ${SIZES:-10000 50000 100000 200000 400000}; do
  root="$out/files-$n"
  [ -d "$root" ] || "$bench" generate "$root" "$n"
  abs=$(cd "$root" && pwd -P)
  find "$abs" >/dev/null  # warm the caches
  echo "== $n files ($(find "$abs" -type d | wc -l) folders)"
  echo "  find -printf '%P %s %T@' | sort       best $(best_ms "find '$abs' -printf '%P %s %T@\n' | sort") ms"
  echo "  rg --files --hidden --no-ignore-vcs -j1  best $(best_ms "rg --files --hidden --no-ignore-vcs -j1 '$abs'") ms"
  "$bench" run "$abs" "$reps"
  if [ -n "${BEFORE:-}" ]; then
    # One server process can land on a slow core for its whole life, so both are started twice,
    # in the order ours, before, before, ours; the report keeps each one's best.
    for bin in build/verdanote-mcp "$BEFORE" "$BEFORE" build/verdanote-mcp; do "$bench" binary "$bin" "$abs" "$reps"; done
  else
    "$bench" binary build/verdanote-mcp "$abs" "$reps"
  fi
done
