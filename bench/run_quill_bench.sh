#!/usr/bin/env bash
# The signing service side by side with its anchors, in one run:
#   1. requests/s of "GetVersion" with wrk, one request per connection ("Connection:
#      close"), over HTTP and over HTTPS, against nginx answering the same JSON text
#      with the same headers, the same certificate and key and the same TLS versions
#      (1.2 and 1.3), one request per connection (keepalive_timeout 0);
#      the same again while IDLE (default 1000) idle connections are held open to
#      the server being measured (bench/hold_idle_connections.py, which opens a new
#      one whenever the server closes one);
#   2. the time of one "Sign" request of 100 items against signing the same 100
#      payloads with the library calls of the openssl command (quill_sign_bench).
# Prints each figure and the ratios (targets: HTTP >= 0.5 x nginx, HTTPS >= 0.8 x
# nginx, Sign <= 1.2 x the openssl calls).
#
#   bench/run_quill_bench.sh [BUILD_DIR]
#
# BUILD_DIR holds quill, the adapter library, olm-reg and quill_sign_bench; without
# it the release preset is configured and those targets are built. Settings:
# DURATION (seconds per wrk run, default 10), CONNECTIONS (default 32), THREADS
# (wrk threads, default 2), NGINX_WORKERS (default 2), REPEAT (Sign rounds, 15),
# PORT_BASE (default 21003, below the system's range of ephemeral ports, where the
# client sockets of an earlier benchmark may still hold a port: quill on PORT_BASE
# and +1, nginx on +10 and +11), IDLE
# (idle connections held during the second round, default 1000).
# Everything runs in a temporary folder with its own HOME, XDG folders and
# registry; nothing of the user's is read or changed.
set -euo pipefail
cd "$(dirname "$0")/.."

DURATION=${DURATION:-10}
CONNECTIONS=${CONNECTIONS:-32}
THREADS=${THREADS:-2}
NGINX_WORKERS=${NGINX_WORKERS:-2}
REPEAT=${REPEAT:-15}
PORT_BASE=${PORT_BASE:-21003}
IDLE=${IDLE:-1000}
quill_http=$PORT_BASE
quill_https=$((PORT_BASE + 1))
nginx_http=$((PORT_BASE + 10))
nginx_https=$((PORT_BASE + 11))

for tool in wrk nginx curl openssl; do
  command -v "$tool" >/dev/null || { bash scripts/install-deps.sh; break; }
done

build=${1:-}
if [ -z "$build" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target quill olm_cryptoadapter olm-reg quill_sign_bench >/dev/null
  build=build/release
fi
build=$(cd "$build" && pwd)
quill_bin=$build/quill/service/quill
adapter=$build/standins/cryptoadapter/TivCryptoApiAdapter32.dll
reg_tool=$build/tools/olm_reg/olm-reg
sign_bench=$build/bench/quill_sign_bench
for f in "$quill_bin" "$adapter" "$reg_tool" "$sign_bench"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "missing $f (build it first)" >&2; exit 1; }
done

work=$(mktemp -d)
quill_pid=""
nginx_pid=""
idle_pid=""
cleanup() {
  [ -n "$idle_pid" ] && { kill "$idle_pid" 2>/dev/null || true; wait "$idle_pid" 2>/dev/null || true; }
  [ -n "$quill_pid" ] && { kill "$quill_pid" 2>/dev/null || true; wait "$quill_pid" 2>/dev/null || true; }
  [ -n "$nginx_pid" ] && { kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

# An isolated user: the store, key containers and registry of the provisioned test
# certificates live here.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_RUNTIME_DIR=$work/run OLM_REGISTRY_DIR=$work/registry OLM_UI=headless
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$OLM_REGISTRY_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
OLM_REG=$reg_tool bash standins/cryptoadapter/olm-crypto-provision.sh "$work/provisioned" >/dev/null

program=$work/program
mkdir -p "$program"
cp "$quill_bin" "$adapter" "$program/"
"$program/quill" --make-certificate >/dev/null

OLM_QUILL_HTTP_PORT=$quill_http OLM_QUILL_HTTPS_PORT=$quill_https "$program/quill" 2>"$work/quill.err" &
quill_pid=$!
version=""
for _ in $(seq 100); do
  version=$(curl -s "http://127.0.0.1:$quill_http/?act=GetVersion" || true)
  [ -n "$version" ] && break
  sleep 0.1
done
[ -n "$version" ] || { echo "quill did not start:" >&2; cat "$work/quill.err" >&2; exit 1; }

mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $NGINX_WORKERS;
pid $work/nginx/nginx.pid;
daemon off;
events { worker_connections 8192; }
http {
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_http;
    listen 127.0.0.1:$nginx_https ssl;
    ssl_certificate $program/srvcert.pem;
    ssl_certificate_key $program/srvkey.pem;
    ssl_protocols TLSv1.2 TLSv1.3;
    location / {
      default_type "application/json; charset=utf-8";
      add_header Cache-Control "no-cache" always;
      add_header Access-Control-Allow-Origin "*" always;
      add_header Access-Control-Allow-Methods "POST, GET, OPTIONS" always;
      add_header Access-Control-Allow-Headers "X-Requested-With, X-Requested-Sign, Content-Type" always;
      add_header Access-Control-Max-Age "86400" always;
      return 200 '$version';
    }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!
for _ in $(seq 100); do
  [ "$(curl -s "http://127.0.0.1:$nginx_http/?act=GetVersion" || true)" = "$version" ] && break
  sleep 0.1
done
[ "$(curl -sk "https://127.0.0.1:$nginx_https/?act=GetVersion")" = "$version" ] || {
  echo "nginx did not start:" >&2; cat "$work/nginx/error.log" >&2; exit 1; }
[ "$(curl -sk "https://127.0.0.1:$quill_https/?act=GetVersion")" = "$version" ] || {
  echo "quill does not answer over HTTPS" >&2; exit 1; }

# Requests per second of one wrk run; fails on any non-2xx answer or socket error
# other than the server closing connections it was asked to close.
rps() {
  local out
  out=$(wrk -t"$THREADS" -c"$CONNECTIONS" -d"${DURATION}s" -H "Connection: close" "$1")
  if grep -q "Non-2xx" <<<"$out"; then echo "wrk saw failed answers from $1:" >&2; echo "$out" >&2; exit 1; fi
  grep -E "Socket errors" <<<"$out" | sed "s|^|  $1: |" >&2 || true
  awk '/Requests\/sec:/ {print $2}' <<<"$out"
}
# rps of $2 while IDLE idle connections to port $1 are held open.
rps_idle() {
  python3 bench/hold_idle_connections.py "$1" "$IDLE" >"$work/idle.out" &
  idle_pid=$!
  for _ in $(seq 300); do grep -q ready "$work/idle.out" && break; sleep 0.1; done
  grep -q ready "$work/idle.out" || { echo "could not hold $IDLE connections to $1" >&2; exit 1; }
  rps "$2"
  kill "$idle_pid"; wait "$idle_pid" || true; idle_pid=""
  grep -v ready "$work/idle.out" | sed "s|^|  port $1: |" >&2
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "GetVersion, one request per connection: wrk -t$THREADS -c$CONNECTIONS -d${DURATION}s; nginx with $NGINX_WORKERS workers"
q_http=$(rps "http://127.0.0.1:$quill_http/?act=GetVersion")
n_http=$(rps "http://127.0.0.1:$nginx_http/?act=GetVersion")
q_https=$(rps "https://127.0.0.1:$quill_https/?act=GetVersion")
n_https=$(rps "https://127.0.0.1:$nginx_https/?act=GetVersion")
printf "  HTTP   quill %10.0f req/s   nginx %10.0f req/s   ratio %s (target >= 0.5)\n" \
  "$q_http" "$n_http" "$(ratio "$q_http" "$n_http")"
printf "  HTTPS  quill %10.0f req/s   nginx %10.0f req/s   ratio %s (target >= 0.8)\n" \
  "$q_https" "$n_https" "$(ratio "$q_https" "$n_https")"

echo "GetVersion with $IDLE idle connections held open to the server measured:"
qi_http=$(rps_idle "$quill_http" "http://127.0.0.1:$quill_http/?act=GetVersion")
ni_http=$(rps_idle "$nginx_http" "http://127.0.0.1:$nginx_http/?act=GetVersion")
qi_https=$(rps_idle "$quill_https" "https://127.0.0.1:$quill_https/?act=GetVersion")
ni_https=$(rps_idle "$nginx_https" "https://127.0.0.1:$nginx_https/?act=GetVersion")
printf "  HTTP   quill %10.0f req/s   nginx %10.0f req/s   ratio %s   (%s of its figure without them)\n" \
  "$qi_http" "$ni_http" "$(ratio "$qi_http" "$ni_http")" "$(ratio "$qi_http" "$q_http")"
printf "  HTTPS  quill %10.0f req/s   nginx %10.0f req/s   ratio %s   (%s of its figure without them)\n" \
  "$qi_https" "$ni_https" "$(ratio "$qi_https" "$ni_https")" "$(ratio "$qi_https" "$q_https")"

echo "Sign of 100 items (median of $REPEAT), against the openssl command's library calls:"
"$sign_bench" "$quill_http" "$work/provisioned/user2012.pem" "$work/provisioned/user2012.key" "$REPEAT" | sed 's/^/  /'
