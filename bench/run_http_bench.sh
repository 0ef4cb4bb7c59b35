#!/usr/bin/env bash
# The HTTP request layer side by side with curl: one local answer server, the same
# 16 KiB body POSTed for answers of 64 KiB, 1 MiB and 8 MiB, first by curl (one
# process, one kept-alive connection), then through both back ends of the layer.
# Prints requests/s and MB/s of answers and our figure over curl's.
#
#   bench/run_http_bench.sh [path/to/http_request_bench]
#
# Without a path it builds the release preset's http_request_bench.
# REQUESTS (default 200) sets how many requests curl sends per answer size;
# MIN_TIME (default 1) the benchmark's minimum seconds per case.
set -euo pipefail
cd "$(dirname "$0")/.."

REQUESTS=${REQUESTS:-200}
MIN_TIME=${MIN_TIME:-1}
SIZES=(65536 1048576 8388608)

command -v curl >/dev/null || bash scripts/install-deps.sh

bench=${1:-}
if [ -z "$bench" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target http_request_bench >/dev/null
  bench=build/release/bench/http_request_bench
fi

work=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The answer server, kept alive by a pipe on its standard input.
mkfifo "$work/stdin"
"$bench" --serve <"$work/stdin" >"$work/server.out" &
server_pid=$!
exec 3>"$work/stdin"
for _ in $(seq 100); do
  grep -q '^port ' "$work/server.out" 2>/dev/null && break
  sleep 0.1
done
port=$(awk '/^port /{print $2}' "$work/server.out")
[ -n "$port" ] || { echo "the answer server did not start" >&2; exit 1; }
base="http://127.0.0.1:$port"

head -c 16384 /dev/zero | tr '\0' 'x' >"$work/body"

now_ns() { date +%s%N; }

declare -A curl_rps curl_bps
for size in "${SIZES[@]}"; do
  count=$REQUESTS
  if [ "$size" -ge 8388608 ]; then count=$(( (REQUESTS + 3) / 4 )); fi
  start=$(now_ns)
  curl -sS --fail -H 'Content-Type: application/octet-stream' -H 'Expect:' \
       --data-binary @"$work/body" "$base/answer/$size?[1-$count]" >/dev/null
  elapsed=$(( $(now_ns) - start ))
  curl_rps[$size]=$(awk -v n="$count" -v t="$elapsed" 'BEGIN{printf "%.1f", n*1e9/t}')
  curl_bps[$size]=$(awk -v n="$count" -v s="$size" -v t="$elapsed" 'BEGIN{printf "%.0f", n*s*1e9/t}')
done

"$bench" --url="$base" --benchmark_format=csv --benchmark_min_time="$MIN_TIME" \
  >"$work/ours.csv" 2>/dev/null

exec 3>&-
wait "$server_pid" 2>/dev/null || true
server_pid=""

printf '%-10s %10s %12s %12s %12s %12s %8s\n' \
  "back end" "answer" "ours req/s" "curl req/s" "ours MB/s" "curl MB/s" "ratio"
# CSV: name,iterations,real_time,cpu_time,time_unit,bytes_per_second,items_per_second,...
while IFS=, read -r name _ _ _ _ bytes_ps items_ps _; do
  name=${name//\"/}
  case "$name" in BM_Post/*) ;; *) continue ;; esac
  lib=$(echo "$name" | awk -F/ '{print $2}')   # BM_Post/<back end>/<answer bytes>/real_time
  size=$(echo "$name" | awk -F/ '{print $3}')
  awk -v lib="$lib" -v size="$size" -v orps="$items_ps" -v obps="$bytes_ps" \
      -v crps="${curl_rps[$size]}" -v cbps="${curl_bps[$size]}" 'BEGIN{
        printf "%-10s %10d %12.1f %12.1f %12.1f %12.1f %8.2f\n",
               lib, size, orps, crps, obps/1e6, cbps/1e6, orps/crps }'
done <"$work/ours.csv"
