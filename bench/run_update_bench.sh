#!/usr/bin/env bash
# The updater's end-to-end update side by side with ordinary tools, on one
# generated client tree (bench/make_tree.py: FILES files, about SIZE_MB MB, 1 KB to
# 20 MB, the same every run, all under one resource):
#   1. full update from olm-appserver over loopback  vs  curl fetching the same
#      files one request per file (one process, kept-alive) from nginx; once as
#      the connection file comes (answers compressed), once with
#      "ServerCompression=FALSE" in it. The server keeps the compressed pieces it
#      has sent (as after serving one client), so the runs after the first find
#      them; the first run's time is shown beside the best;
#   2. no-change update (second run)                  vs  cksum of the same files
#      (reading and CRC-32-ing them with python's zlib.crc32 shown beside it);
#   3. shared-folder update (kind 1, the server names the share)
#                                                     vs  rsync -a --delete into an
#      empty folder, and vs rsync -a --delete --fsync (the updater flushes every
#      file before its commit; that anchor has the same durability);
#   4. peak memory (max RSS) of the updater while one BIG_MB MB file is downloaded,
#      and the stand-in server's own peak beside it.
# Prints one table: our figure, the anchor's, the ratio and the target (the big
# file's rate and the updater's CPU per 100 MB downloaded against targets of their
# own, and the updater's CPU per 100 MB beside curl's own CPU for the same files),
# then the CPU seconds of the updater and of the stand-in server in each update.
#
#   bench/run_update_bench.sh [BUILD_DIR]
#
# Without BUILD_DIR it configures and builds the release preset (build/release).
# Environment: FILES (1000), SIZE_MB (200), BIG_MB (1024; 0 skips the memory
# case), RUNS (3: each timed case runs that often, the best run counts),
# BENCH_TMP (the folder for the work files, default $TMPDIR or /tmp; give a tmpfs
# such as /dev/shm to leave the disk out), PROFILE_DIR (records every updater run
# with `perf record -g` into that folder as updater-N.perf.data, in the order the
# runs happen, and the stand-in server during each of them as server-N.perf.data;
# the timings then include perf's cost). Needs nginx, rsync, curl and
# GNU time (scripts/install-deps.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."

FILES=${FILES:-1000}
SIZE_MB=${SIZE_MB:-200}
BIG_MB=${BIG_MB:-1024}
RUNS=${RUNS:-3}
BENCH_TMP=${BENCH_TMP:-${TMPDIR:-/tmp}}
MASKS='["*.bpl", "Lib\\\\*.bpl", "Reports\\\\*.rpt", "Data\\\\*.dat"]'

for tool in nginx rsync curl /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { bash scripts/install-deps.sh; break; }
done

# shellcheck source=bench/bench_lib.sh
. bench/bench_lib.sh
bench_setup "${1:-}" olm-update-bench

# --- the trees ---

say "generating $FILES files, $SIZE_MB MB in $work"
"$python" bench/make_tree.py "$work/www/reference" --files "$FILES" --size-mb "$SIZE_MB" >&2
# The shared folder must hold the server interface library; no mask covers it.
echo "server interface" >"$work/www/reference/corelink.dll"
tree_bytes=$(du -sb --apparent-size "$work/www/reference" | cut -f1)
tree_files=$(find "$work/www/reference" -type f | wc -l)

# --- servers ---

# --- the updater ---

# Runs the updater of client folder $1; sets run_ns
# (wall time), run_rss_kb (peak resident set), run_cpu (the updater's CPU
# seconds) and run_server_cpu (those of the server $server_pid meanwhile).
# Fails on a non-zero exit.
run_updater() {
  local client=$1
  shift
  local profiler=()
  if [ -n "${PROFILE_DIR:-}" ]; then
    updater_runs=$((${updater_runs:-0} + 1))
    profiler=(perf record -q -g -F 1999 -o "$PROFILE_DIR/updater-$updater_runs.perf.data" --)
  fi
  local home=$work/home
  make_home "$home"
  local start server_cpu
  server_cpu=$(cpu_of "$server_pid")
  start=$(now_ns)
  local rc=0 server_profiler=""
  if [ -n "${PROFILE_DIR:-}" ]; then
    perf record -q -g -F 1999 -p "$server_pid" -o "$PROFILE_DIR/server-$updater_runs.perf.data" \
      >/dev/null 2>&1 &
    server_profiler=$!
  fi
  updater_in_home "$client" "$home" /usr/bin/time -f '%M %U %S' -o "$work/rss" "${profiler[@]}" \
      >"$work/updater.out" 2>&1 || rc=$?
  run_ns=$(( $(now_ns) - start ))
  if [ -n "$server_profiler" ]; then
    kill -INT "$server_profiler" 2>/dev/null || true
    wait "$server_profiler" 2>/dev/null || true
  fi
  run_server_cpu=$(awk -v a="$server_cpu" -v b="$(cpu_of "$server_pid")" 'BEGIN{print b - a}')
  read -r run_rss_kb user_s sys_s < <(tail -n 1 "$work/rss")
  run_cpu=$(awk -v u="$user_s" -v s="$sys_s" 'BEGIN{print u + s}')
  if [ "$rc" -ne 0 ]; then
    echo "the updater failed ($rc):" >&2
    cat "$work/updater.out" >&2
    find "$home/data" -name '*.log' -exec tail -n 30 {} + >&2 || true
    exit 1
  fi
}

# The boot log's last "Changed files: N".
changed_files() {
  find "$work/home/data" -type f -exec cat {} + | tr -d '\r' |
    sed -n 's/.*Changed files: \([0-9]*\).*/\1/p' | tail -n 1
}

# Checks that folder $1 holds the published files of the reference folder.
same_tree() { same_files "$work/www/reference" "$1"; }

# best_of VAR NS: keeps the smallest.
best_of() {
  local current=${!1:-}
  if [ -z "$current" ] || [ "$2" -lt "$current" ]; then printf -v "$1" '%s' "$2"; fi
}

# best_run VAR: keeps the last updater run in VAR_ns, VAR_cpu, VAR_srv when it
# is the fastest so far.
best_run() {
  local current_var="${1}_ns"
  local current=${!current_var:-}
  if [ -z "$current" ] || [ "$run_ns" -lt "$current" ]; then
    printf -v "${1}_ns" '%s' "$run_ns"
    printf -v "${1}_cpu" '%s' "$run_cpu"
    printf -v "${1}_srv" '%s' "$run_server_cpu"
  fi
}

# --- anchors ---

CRC_SCRIPT='
import sys, zlib
total = 0
for name in sys.stdin.read().split("\0"):
    if not name:
        continue
    crc = 0
    with open(name, "rb", buffering=0) as f:
        while True:
            block = f.read(1 << 20)
            if not block:
                break
            crc = zlib.crc32(block, crc)
    total ^= crc
print(total)
'

published_files() {
  find "$1" -type f ! -name updater ! -name ClientShell.exe ! -name Olm2Clnt.ini \
       ! -name '*.~*' -print0
}

# --- 1. full update vs curl from nginx ---

write_config "$work/server.json" "$work/www/reference" 2
start_appserver "$work/server.json"
main_url=$server_url
start_nginx
# One curl process, one request per file on a kept-alive connection.
curl_config_into "$work/curl.cfg" "$work/curl"

full_ns="" first_full_ns="" full_rss="" curl_ns="" curl_cpu="" nochange_ns="" crc_ns="" cksum_ns="" plain_ns=""
for run in $(seq "$RUNS"); do
  say "full update, run $run"
  make_client "$work/client" "$main_url"
  sync
  run_updater "$work/client"
  if [ "$run" = 1 ]; then first_full_ns=$run_ns; fi
  best_run full
  full_rss=$run_rss_kb
  [ "$(changed_files)" = "$((tree_files - 1))" ] ||
    { echo "expected $((tree_files - 1)) changed files, the log says $(changed_files)" >&2; exit 1; }
  same_tree "$work/client"

  say "curl from nginx, run $run"
  rm -rf "$work/curl"
  sync
  start=$(now_ns)
  /usr/bin/time -f '%U %S' -o "$work/curl.time" curl -sS --fail --create-dirs -K "$work/curl.cfg"
  took=$(( $(now_ns) - start ))
  if [ -z "$curl_ns" ] || [ "$took" -lt "$curl_ns" ]; then
    curl_ns=$took
    curl_cpu=$(awk '{print $1 + $2}' "$work/curl.time")
  fi
  same_tree "$work/curl"

  # --- 2. no-change update vs CRC-32 of the same files ---
  say "no-change update, run $run"
  run_updater "$work/client"
  best_run nochange
  [ "$(changed_files)" = 0 ] || { echo "the second update changed $(changed_files) files" >&2; exit 1; }

  say "CRC-32 of the same files, run $run"
  start=$(now_ns)
  published_files "$work/client" | "$python" -c "$CRC_SCRIPT" >/dev/null
  best_of crc_ns $(( $(now_ns) - start ))
  start=$(now_ns)
  published_files "$work/client" | xargs -0 cksum >/dev/null
  best_of cksum_ns $(( $(now_ns) - start ))

  say "full update without compressed answers, run $run"
  make_client "$work/client" "$main_url" "ServerCompression=FALSE"
  sync
  run_updater "$work/client"
  best_run plain
  same_tree "$work/client"
done
rm -rf "$work/curl"
stop_pid "$server_pid"
stop_pid "$nginx_pid"

# --- 3. shared-folder update vs rsync ---

write_config "$work/share.json" "$work/www/reference" 1 "$work/www/reference"
start_appserver "$work/share.json"
share_ns="" rsync_ns="" rsync_fsync_ns=""
for run in $(seq "$RUNS"); do
  say "shared-folder update, run $run"
  make_client "$work/client" "$server_url"
  sync
  run_updater "$work/client"
  best_run share
  grep -rq "Update kind: 1" "$work/home/data" || { echo "not a shared-folder update" >&2; exit 1; }
  same_tree "$work/client"

  say "rsync, run $run"
  rm -rf "$work/rsync"
  mkdir "$work/rsync"
  sync
  start=$(now_ns)
  rsync -a --delete "$work/www/reference/" "$work/rsync/"
  best_of rsync_ns $(( $(now_ns) - start ))

  say "rsync --fsync, run $run"
  rm -rf "$work/rsync"
  mkdir "$work/rsync"
  sync
  start=$(now_ns)
  rsync -a --delete --fsync "$work/www/reference/" "$work/rsync/"
  best_of rsync_fsync_ns $(( $(now_ns) - start ))
done
rm -rf "$work/rsync" "$work/client"
stop_pid "$server_pid"

# --- 4. peak memory while one big file is downloaded ---

big_rss="" big_ns="" server_hwm=""
if [ "$BIG_MB" -gt 0 ]; then
  say "generating one file of $BIG_MB MB"
  "$python" bench/make_tree.py "$work/big" --single big.bpl --size-mb "$BIG_MB"
  write_config "$work/big.json" "$work/big" 2
  start_appserver "$work/big.json"
  make_client "$work/client" "$server_url"
  # As before every timed run: the generated file's own writes are not the download's.
  sync
  say "downloading it"
  run_updater "$work/client"
  big_rss=$run_rss_kb
  best_run big
  cmp "$work/big/big.bpl" "$work/client/big.bpl" || { echo "the big file differs" >&2; exit 1; }
  server_hwm=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$server_pid/status")
  stop_pid "$server_pid"
fi

# --- the table ---

echo
printf 'tree: %d files, %.1f MB; best of %d runs; work folder on %s\n' \
  "$tree_files" "$(awk -v b="$tree_bytes" 'BEGIN{print b/1048576}')" "$RUNS" \
  "$(df --output=fstype "$work" | tail -n 1)"
printf '%-34s %10s  %-30s %10s %7s %7s\n' case ours anchor "anchor's" ratio target
row() {  # name ours_ns anchor anchor_ns target
  awk -v n="$1" -v o="$2" -v a="$3" -v t="$4" -v g="$5" 'BEGIN{
    printf "%-34s %9.2fs  %-30s %9.2fs %7.2f %7s\n", n, o/1e9, a, t/1e9, o/t, g }'
}
row "full update (server, loopback)" "$full_ns" "curl from nginx, 1 req/file" "$curl_ns" "<=3"
row "  first run (server cache cold)" "$first_full_ns" "curl from nginx, 1 req/file" "$curl_ns" ""
row "  same, ServerCompression=FALSE" "$plain_ns" "curl from nginx, 1 req/file" "$curl_ns" "<=1.5"
row "no-change update" "$nochange_ns" "cksum (POSIX CRC)" "$cksum_ns" "<=1.2"
row "" "$nochange_ns" "python zlib.crc32" "$crc_ns" ""
row "shared-folder update (kind 1)" "$share_ns" "rsync -a --delete" "$rsync_ns" ""
row "" "$share_ns" "rsync -a --delete --fsync" "$rsync_fsync_ns" "<=0.5"
awk -v r="$full_rss" 'BEGIN{printf "%-34s %8.1fMB  (max RSS during the full update)\n", "updater peak memory, full update", r/1024}'
if [ -n "$big_rss" ]; then
  awk -v r="$big_rss" -v mb="$BIG_MB" -v t="$big_ns" 'BEGIN{
    printf "%-34s %8.1fMB  %-30s %10s %7s %7s\n", "updater peak memory, " mb " MB file", r/1024,
           "(64 MB)", "", sprintf("%.2f", r/1024/64), "<=64MB"
    printf "%-34s %9.2fs  %-30s %10s %7s %7s\n", "  its download time", t/1e9,
           sprintf("(%.1f MB/s)", mb*1e9/t), "", "", ">=150MB/s" }'
  awk -v r="$server_hwm" 'BEGIN{printf "%-34s %8.1fMB  (VmHWM, no target)\n", "olm-appserver peak memory, same", r/1024}'
fi
# The updater's CPU for every 100 MB (2^20 bytes each) of the tree it downloaded,
# beside curl's own CPU for the same files.
per_100mb_row() {  # name prefix target
  local cpu_var="${2}_cpu"
  [ -n "${!cpu_var:-}" ] || return 0
  awk -v n="$1" -v c="${!cpu_var}" -v k="$curl_cpu" -v b="$tree_bytes" -v g="$3" 'BEGIN{
    per = c * 100 * 1048576 / b; anchor = k * 100 * 1048576 / b
    printf "%-34s %9.2fs  %-30s %9.2fs %7.2f %7s\n", n, per, "curl, same files", anchor,
           (anchor > 0 ? per / anchor : 0), g }'
}
per_100mb_row "updater CPU per 100 MB, compressed" full "<=2"
per_100mb_row "updater CPU per 100 MB, plain" plain "<=1.2"
echo
printf '%-34s %10s %10s %10s\n' "CPU seconds of the best run" wall updater olm-appserver
cpu_row() {  # name prefix
  local ns_var="${2}_ns" cpu_var="${2}_cpu" srv_var="${2}_srv"
  [ -n "${!ns_var:-}" ] || return 0
  awk -v n="$1" -v w="${!ns_var}" -v c="${!cpu_var}" -v s="${!srv_var}" 'BEGIN{
    printf "%-34s %9.2fs %9.2fs %9.2fs\n", n, w/1e9, c, s }'
}
cpu_row "full update" full
cpu_row "full update, uncompressed" plain
cpu_row "no-change update" nochange
cpu_row "shared-folder update" share
cpu_row "download of the big file" big
