#!/usr/bin/env bash
# Server calls over HTTP side by side with curl: one stand-in application server
# (olm-appserver), "TEST"/"blob" tasks whose answers are 64 KiB, 1 MiB and 8 MiB,
# plain and "gzipv2"-framed. First http_request_bench posts them through both back
# ends (ProcessJob, answers decoded), then curl posts the very same form bodies (one
# process, one kept-alive connection, answers not decoded). Prints requests/s and
# MB/s of decoded answer bytes for both, and our requests/s over curl's.
#
#   bench/run_http_bench.sh [path/to/http_request_bench [path/to/olm-appserver]]
#
# Without paths it configures and builds the release preset's two programs.
# REQUESTS (default 200) sets how many requests curl sends per case (a quarter of
# that for 8 MiB answers); MIN_TIME (default 1) the benchmark's minimum seconds per
# case.
set -euo pipefail
cd "$(dirname "$0")/.."

REQUESTS=${REQUESTS:-200}
MIN_TIME=${MIN_TIME:-1}
SIZES=(65536 1048576 8388608)
FORM_TYPE='application/x-www-form-urlencoded;charset=utf-8'

command -v curl >/dev/null || bash scripts/install-deps.sh

bench=${1:-}
appserver=${2:-}
if [ -z "$bench" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target http_request_bench olm-appserver >/dev/null
  bench=build/release/bench/http_request_bench
fi
if [ -z "$appserver" ]; then
  appserver=$(dirname "$bench")/../standins/appserver/olm-appserver
fi

work=$(mktemp -d)
server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
cleanup() {
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT

"$appserver" --port 0 >"$work/server.out" 2>&1 &
server_pid=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/server.out")
  [ -n "$port" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || { echo "olm-appserver did not start:" >&2; cat "$work/server.out" >&2; exit 1; }
url="http://127.0.0.1:$port/"

# Our side; it also writes the form bodies it posts, for curl.
"$bench" --url="$url" --bodies="$work/bodies" --benchmark_format=csv \
  --benchmark_min_time="$MIN_TIME" >"$work/ours.csv" 2>"$work/ours.err" ||
  { cat "$work/ours.err" >&2; exit 1; }

now_ns() { date +%s%N; }

# curl's side: each body once to check the answer, then `count` times on one
# connection.
declare -A curl_rps curl_bps
for kind in plain gzipv2; do
  for size in "${SIZES[@]}"; do
    body="$work/bodies/$kind-$size.form"
    curl -sS --fail -H "Content-Type: $FORM_TYPE" -H 'Expect:' --data-binary @"$body" \
         -o "$work/answer" "$url"
    if head -c 6 "$work/answer" | grep -q '^error:' ||
       { [ "$kind" = plain ] && [ "$(stat -c %s "$work/answer")" -ne "$size" ]; }; then
      echo "unexpected answer for $kind $size: $(head -c 200 "$work/answer")" >&2
      exit 1
    fi
    count=$REQUESTS
    if [ "$size" -ge 8388608 ]; then count=$(( (REQUESTS + 3) / 4 )); fi
    urls=()
    for _ in $(seq "$count"); do urls+=("$url"); done
    start=$(now_ns)
    curl -sS --fail -H "Content-Type: $FORM_TYPE" -H 'Expect:' --data-binary @"$body" \
         "${urls[@]}" >/dev/null
    elapsed=$(( $(now_ns) - start ))
    curl_rps[$kind-$size]=$(awk -v n="$count" -v t="$elapsed" 'BEGIN{printf "%.3f", n*1e9/t}')
    curl_bps[$kind-$size]=$(awk -v n="$count" -v s="$size" -v t="$elapsed" 'BEGIN{printf "%.0f", n*s*1e9/t}')
  done
done

stop_server

printf '%-8s %-7s %9s %11s %11s %10s %10s %7s\n' \
  "back end" "answer" "bytes" "ours req/s" "curl req/s" "ours MB/s" "curl MB/s" "ratio"
# CSV: name,iterations,real_time,cpu_time,time_unit,bytes_per_second,items_per_second,...
while IFS=, read -r name _ _ _ _ bytes_ps items_ps _; do
  name=${name//\"/}
  case "$name" in BM_ProcessJob/*) ;; *) continue ;; esac
  case_name=$(echo "$name" | awk -F/ '{print $2}')   # BM_ProcessJob/<back end>_<kind>/<bytes>/real_time
  size=$(echo "$name" | awk -F/ '{print $3}')
  lib=${case_name%_*}
  kind=${case_name##*_}
  if [ -z "$items_ps" ]; then
    printf '%-8s %-7s %9d %s\n' "$lib" "$kind" "$size" "failed (see the benchmark's output)"
    continue
  fi
  awk -v lib="$lib" -v kind="$kind" -v size="$size" -v orps="$items_ps" -v obps="$bytes_ps" \
      -v crps="${curl_rps[$kind-$size]}" -v cbps="${curl_bps[$kind-$size]}" 'BEGIN{
        printf "%-8s %-7s %9d %11.1f %11.1f %10.1f %10.1f %7.2f\n",
               lib, kind, size, orps, crps, obps/1e6, cbps/1e6, orps/crps }'
done <"$work/ours.csv"
