#!/usr/bin/env bash
# Runs one fuzz target for a bounded time on a fresh copy of its seeds and fails on any finding.
# Usage: run_fuzzer.sh FUZZER SECONDS FINDINGS_DIR [SEED_DIR...] [-- LIBFUZZER_FLAG...]
# Seed folders that do not exist are skipped. Seeds longer than the fuzzer's input limit keep their first
# bytes and get the TGA 2.0 footer back, so they still reach the reader's header and pixel code.
set -euo pipefail

fuzzer=$1 seconds=$2 findings=$3
shift 3
seed_dirs=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do seed_dirs+=("$1"); shift; done
[ $# -gt 0 ] && shift
extra_flags=("$@")

MAX_LEN=${MAX_LEN:-8192}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/morvane-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
corpus=$scratch/corpus
mkdir "$corpus"
# The target's own temporary files (the file it writes each input to, which libFuzzer's way of ending
# leaves behind) go where the trap removes them.
export TMPDIR=$scratch/tmp
mkdir "$TMPDIR"
mkdir -p "$findings"

count=0
for dir in "${seed_dirs[@]+"${seed_dirs[@]}"}"; do
  [ -d "$dir" ] || continue
  while IFS= read -r -d '' seed; do
    count=$((count + 1))
    if [ "$(stat -c %s "$seed")" -le "$MAX_LEN" ]; then
      cp "$seed" "$corpus/seed-$count"
    else
      { head -c $((MAX_LEN - 18)) "$seed"; printf 'TRUEVISION-XFILE.\0'; } > "$corpus/seed-$count"
    fi
  done < <(find "$dir" -type f \( -name '*.tga' -o -name '*.tga.disabled' \) -print0)
done
echo "$(basename "$fuzzer"): $count seeds, $seconds s"

# The fixed seed makes a run repeatable as far as a time limit allows.
"$fuzzer" -seed=1 -max_total_time="$seconds" -max_len="$MAX_LEN" -timeout=10 -rss_limit_mb=2048 \
  -dict="$here/tga.dict" -artifact_prefix="$findings/" -print_final_stats=1 \
  "${extra_flags[@]+"${extra_flags[@]}"}" "$corpus"
