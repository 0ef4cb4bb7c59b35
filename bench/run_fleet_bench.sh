#!/usr/bin/env bash
# A fleet of updaters against one update server: N client folders (each with its
# own home, settings and registry) updated at once from one olm-appserver, beside
# N curl processes fetching the same files at once from nginx. For each N:
#   - the fleet's wall time against the curl fleet's (target: at most 2x);
#   - every client folder converges to the reference;
#   - the server's peak memory (VmHWM) and peak open descriptors (sampled);
#   - a second, audited round with the server's request log: the requests and
#     the bytes of answer bodies the server sent per client update, and the
#     pieces asked for twice by one client (to be 0; the timed round runs
#     without the log, which costs time).
#
#   bench/run_fleet_bench.sh [BUILD_DIR]
#
# Without BUILD_DIR it configures and builds the release preset (build/release).
# Environment: FLEET ("50 200": the sizes of the fleet), FILES (100), SIZE_MB (20),
# BENCH_TMP (the folder for the work files, default $TMPDIR or /tmp).
set -euo pipefail
cd "$(dirname "$0")/.."

FLEET=${FLEET:-50 200}
FILES=${FILES:-100}
SIZE_MB=${SIZE_MB:-20}
BENCH_TMP=${BENCH_TMP:-${TMPDIR:-/tmp}}
MASKS='["*.bpl", "Lib\\\\*.bpl", "Reports\\\\*.rpt", "Data\\\\*.dat"]'

# shellcheck source=bench/bench_lib.sh
. bench/bench_lib.sh
bench_setup "${1:-}" olm-fleet-bench

# Each fleet member opens a few connections; the server and nginx need room.
ulimit -n "$(ulimit -Hn)"

say "generating $FILES files, $SIZE_MB MB in $work"
"$python" bench/make_tree.py "$work/www/reference" --files "$FILES" --size-mb "$SIZE_MB" >&2
echo "server interface" >"$work/www/reference/corelink.dll"
tree_bytes=$(du -sb --apparent-size "$work/www/reference" | cut -f1)

# Samples the open descriptors of process $1 into file $2 (the largest seen) until
# the process ends or file $3 appears.
sample_descriptors() {
  local pid=$1 out=$2 stop=$3 most=0 count
  while [ ! -e "$stop" ] && kill -0 "$pid" 2>/dev/null; do
    count=$(find "/proc/$pid/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
    [ "$count" -gt "$most" ] && most=$count
    echo "$most" >"$out"
    sleep 0.05
  done
}

# Updates the N client folders of round $2 at once against $server_url; sets
# fleet_ns. Fails when an updater fails or a folder differs from the reference.
run_fleet() {
  local n=$1 round=$2 i start failed=0
  local fleet_pids=()
  for i in $(seq "$n"); do
    make_client "$work/$round/c$i" "$server_url"
    make_home "$work/$round/h$i"
  done
  sync
  start=$(now_ns)
  for i in $(seq "$n"); do
    updater_in_home "$work/$round/c$i" "$work/$round/h$i" >"$work/$round/u$i.out" 2>&1 &
    fleet_pids+=("$!")
  done
  for i in $(seq "$n"); do
    wait "${fleet_pids[$((i - 1))]}" || { echo "updater $i failed:" >&2; tail -n 20 "$work/$round/u$i.out" >&2; failed=1; }
  done
  fleet_ns=$(( $(now_ns) - start ))
  [ "$failed" = 0 ] || exit 1
  for i in $(seq "$n"); do same_files "$work/www/reference" "$work/$round/c$i"; done
}

# N curl processes at once, each fetching every file into its own folder; sets
# curl_fleet_ns.
run_curl_fleet() {
  local n=$1 i start
  local fleet_pids=()
  for i in $(seq "$n"); do curl_config_into "$work/curl/k$i.cfg" "$work/curl/k$i"; done
  sync
  start=$(now_ns)
  for i in $(seq "$n"); do
    curl -sS --fail --create-dirs -K "$work/curl/k$i.cfg" &
    fleet_pids+=("$!")
  done
  for pid in "${fleet_pids[@]}"; do wait "$pid"; done
  curl_fleet_ns=$(( $(now_ns) - start ))
  for i in $(seq "$n"); do same_files "$work/www/reference" "$work/curl/k$i"; done
}

# From the server's request log $1 (one JSON object a line): the sessions, the
# requests, the bytes of the answers' bodies, and the get_file pieces asked for
# twice by one session.
audit_log() {
  "$python" - "$1" <<'PY'
import collections, json, re, sys
requests = collections.Counter()
pieces = collections.Counter()
sent = 0
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    record = json.loads(line)
    session = record.get("sessionid") or "-"
    requests[session] += 1
    sent += record.get("body_bytes", 0)
    if record.get("action") == "get_file":
        task = record.get("task", "")
        name = re.search(r'file_name="([^"]*)"', task)
        offset = re.search(r'offset\s*=\s*"(\d+)"', task)
        pieces[(session, name and name.group(1), offset and offset.group(1))] += 1
sessions = [s for s in requests if s != "-"]
twice = sum(1 for count in pieces.values() if count > 1)
print(len(sessions), sum(requests.values()), sent, twice)
PY
}

rows=()
for n in $FLEET; do
  mkdir -p "$work/curl"
  write_config "$work/fleet.json" "$work/www/reference" 2

  say "fleet of $n updaters"
  start_appserver "$work/fleet.json"
  rm -f "$work/stop"
  sample_descriptors "$server_pid" "$work/fds" "$work/stop" &
  sampler=$!
  run_fleet "$n" timed
  touch "$work/stop"
  wait "$sampler" || true
  hwm=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$server_pid/status")
  fds=$(cat "$work/fds")
  updater_ns=$fleet_ns
  stop_pid "$server_pid"
  rm -rf "$work/timed"

  say "fleet of $n updaters, audited"
  start_appserver "$work/fleet.json" --log "$work/requests.log"
  run_fleet "$n" audited
  stop_pid "$server_pid"
  read -r sessions requests sent twice < <(audit_log "$work/requests.log")
  rm -rf "$work/audited" "$work/requests.log"

  say "$n curl processes from nginx"
  start_nginx $((n + 16))
  run_curl_fleet "$n"
  stop_pid "$nginx_pid"
  rm -rf "$work/curl"

  rows+=("$(awk -v n="$n" -v u="$updater_ns" -v c="$curl_fleet_ns" -v h="$hwm" -v f="$fds" \
    -v r="$requests" -v s="$sessions" -v w="$sent" -v t="$twice" 'BEGIN{
    printf "%6d %9.2fs %9.2fs %7.2f %7s %9.1fMB %8d %10.1f %10.1fMB %8d",
      n, u/1e9, c/1e9, u/c, "<=2", h/1024, f, r/n, w/n/1048576, t }')")
done

echo
printf 'tree: %d files, %.1f MB per client; every client folder converged\n' \
  "$FILES" "$(awk -v b="$tree_bytes" 'BEGIN{print b/1048576}')"
printf '%6s %10s %10s %7s %7s %11s %8s %10s %12s %8s\n' \
  fleet updaters "curl" ratio target "server RSS" "max fds" "req/client" "sent/client" "twice"
for row in "${rows[@]}"; do echo "$row"; done
