# Shared pieces of the update benchmarks (sourced, not run). bench_setup sets
# the programs, the work folder and `pids` (the processes to end on exit); the
# caller sets MASKS, the JSON list of the resource's masks, and BENCH_TMP.

# Finds the programs in build folder $1 (without one, configures and builds the
# release preset's), makes the work folder $BENCH_TMP/$2.XXXXXX and ends every
# process of `pids` and removes the work folder when the script ends. Sets
# python, clock_ticks, updater_bin, shell_bin, appserver_bin, work and pids.
bench_setup() {
  local build=${1:-} name=$2
  # The interpreter itself: a wrapper script in front of it would be timed too.
  python=$(python3 -c 'import sys; print(sys.executable)')
  clock_ticks=$(getconf CLK_TCK)
  if [ -z "$build" ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release --target updater olm-clientshell olm-appserver >/dev/null
    build=build/release
  fi
  build=$(cd "$build" && pwd)
  updater_bin=$build/updater/app/updater
  shell_bin=$build/standins/clientshell/ClientShell.exe
  appserver_bin=$build/standins/appserver/olm-appserver
  local bin
  for bin in "$updater_bin" "$shell_bin" "$appserver_bin"; do
    [ -x "$bin" ] || { echo "missing $bin (build the targets updater olm-clientshell olm-appserver)" >&2; exit 1; }
  done
  work=$(mktemp -d "$BENCH_TMP/$name.XXXXXX")
  pids=()
  trap bench_cleanup EXIT
  trap 'exit 130' INT TERM
}

bench_cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}

now_ns() { date +%s%N; }
say() { echo "-- $*" >&2; }

free_port() {
  "$python" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

stop_pid() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# Starts olm-appserver with config file $1 (and further arguments); sets
# server_pid and server_url.
start_appserver() {
  local config=$1
  shift
  "$appserver_bin" --config "$config" "$@" >"$config.out" 2>&1 &
  server_pid=$!
  pids+=("$server_pid")
  local port=""
  for _ in $(seq 100); do
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$config.out")
    [ -n "$port" ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "olm-appserver did not start:" >&2; cat "$config.out" >&2; exit 1; }
  server_url="http://127.0.0.1:$port/"
}

# The update section: one resource with every mask, server kind $2, share $3.
write_config() {
  local file=$1 reference=$2 kind=$3 share=${4:-}
  cat >"$file" <<JSON
{
  "update": {
    "reference_folder": "$reference",
    "resources": [{"name": "CLIENT", "caption": "Клиентское приложение", "required": true,
                   "masks": $MASKS}],
    "attributes": {"client_update_type_default": "$kind", "client_share_folder": "$share"}
  }
}
JSON
}

# nginx as the current user, in the foreground of its own process, serving
# $work/www with up to $1 connections (64 by default); sets nginx_port, nginx_pid.
start_nginx() {
  local dir=$work/nginx user="" connections=${1:-64}
  mkdir -p "$dir"
  [ "$(id -u)" -eq 0 ] && user="user $(id -un) $(id -gn);"
  nginx_port=$(free_port)
  cat >"$dir/nginx.conf" <<CONF
$user
daemon off;
worker_processes 1;
worker_rlimit_nofile $((connections * 2 + 64));
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections $((connections + 16)); }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  default_type application/octet-stream;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  server {
    listen 127.0.0.1:$nginx_port backlog=1024;
    root $work/www;
  }
}
CONF
  nginx -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf" &
  nginx_pid=$!
  pids+=("$nginx_pid")
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$nginx_port/reference/corelink.dll" && return 0
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "nginx did not start:" >&2
  cat "$dir/error.log" >&2
  exit 1
}

# A client folder $1 with the updater, the client program and a connection file
# for $2 (with the extra [SERVER] line $3).
make_client() {
  rm -rf "$1"
  mkdir -p "$1"
  cp "$updater_bin" "$1/updater"
  cp "$shell_bin" "$1/ClientShell.exe"
  local extra=""
  [ -n "${3:-}" ] && extra="$3"$'\r\n'
  printf '[SERVER]\r\nServerMode=HTTP\r\n%s[HTTP]\r\nURL=%s\r\n' "$extra" "$2" >"$1/Olm2Clnt.ini"
}

# A private home $1 for one updater: data, settings, runtime folder, registry.
make_home() {
  mkdir -p "$1/data" "$1/config" "$1/runtime" "$1/registry"
  chmod 700 "$1/runtime"
}

# Runs the updater of client folder $1 in home $2 with the other arguments,
# headless and unattended.
updater_in_home() {
  local client=$1 home=$2
  shift 2
  env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
      XDG_RUNTIME_DIR="$home/runtime" OLM_REGISTRY_DIR="$home/registry" OLM_UI=headless \
      OLM_CLIENTSHELL_LOG="$home/clientshell.log" "$@" "$client/updater" /UPDATEMODE
}

# CPU seconds (user + system) the process $1 has used so far.
cpu_of() {
  awk -v t="$clock_ticks" '{ print ($14 + $15) / t }' "/proc/$1/stat"
}

# Checks that folder $2 holds the published files of the reference folder $1.
same_files() {
  diff -rq --exclude=updater --exclude=ClientShell.exe --exclude=Olm2Clnt.ini \
       --exclude=corelink.dll "$1" "$2" >&2 ||
    { echo "the folders differ: $1 $2" >&2; exit 1; }
}

# One curl config fetching every published file of $work/www/reference from
# nginx into folder $2, one request per file on a kept-alive connection; written
# to $1.
curl_config_into() {
  (cd "$work/www/reference" && find . -type f ! -name corelink.dll | sort) |
    while read -r name; do
      name=${name#./}
      printf 'url = "http://127.0.0.1:%s/reference/%s"\noutput = "%s/%s"\n' \
        "$nginx_port" "$name" "$2" "$name"
    done >"$1"
}
