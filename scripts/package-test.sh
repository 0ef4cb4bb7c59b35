#!/usr/bin/env bash
# Installs the Debian packages on this machine as an administrator would, takes the
# steps of the README and of docs/api.md as a new user would, then purges the
# packages and checks that the machine is as it was.
#
#   scripts/package-test.sh [BUILD_DIR]   (default: build/dev, already built)
#
# Packages BUILD_DIR with scripts/package.sh (lintian included), then:
#   - apt-get install ./*.deb (dependencies and recommended packages from the
#     archive),
#   - every program's --version through PATH,
#   - quill started with the user unit's own ExecStart line, as the unprivileged
#     user "nobody" in a home of its own: its first start makes the user's
#     certificate, and GetVersion answers over HTTP and over HTTPS (verified with
#     that certificate),
#   - a new user (useradd) with no systemd user session, commands run through
#     runuser: the browser trust script before quill ever ran (it makes the
#     certificate the service then serves, and the NSS database trusts it), every
#     example of docs/api.md as it stands there (provisioning the test certificates
#     as the user, quill started with start-quill.sh, curl, every signature format
#     checked with openssl, CAdES-X Long Type 1 with the packaged olm-tsa), the
#     fetch() page of the examples in headless Chromium from another origin (when
#     Chromium is installed), and the trust taken away again with --remove,
#   - one full update of the update benchmark's tree (bench/make_tree.py: 1000
#     files, 200 MB) through the packaged olm-appserver and updater, as a smoke run
#     (no time asserted): exit status 0 and the client folder equal to the reference,
#   - apt-get purge of the packages and of the dependencies the install added, with
#     the user's quill still running: afterwards no quill runs, no path of the
#     packages differs from before and the list of installed packages is the same.
# Needs root, apt-get, curl and python3; without them it says so and does nothing.
# The packaged quill and olm-tsa listen on free ports (OLM_QUILL_HTTP_PORT,
# OLM_QUILL_HTTPS_PORT; the examples' 50003, 50004 and 50005 are replaced), so a
# quill already running on this machine is not disturbed.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/dev}
if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null || ! command -v curl >/dev/null ||
   ! command -v python3 >/dev/null; then
  echo "package-test: skipped (needs root, apt-get, curl and python3)"
  exit 0
fi

started=$(date +%s)
export DEBIAN_FRONTEND=noninteractive
packages=(olm-quill olm-crypto-standin olm-tools olm-appserver olm-updater)
programs=(quill updater olm-reg olm-mkversion olm-appserver olm-tsa)

fail() { echo "package-test: FAIL: $*" >&2; exit 1; }

for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q installed; then
    fail "$p is installed already; purge it first"
  fi
done

# Shown on standard error through the open descriptor: reopening /dev/stderr
# would truncate a log file that it points to.
package_log=$(mktemp)
bash scripts/package.sh "$build" >"$package_log"
cat "$package_log" >&2
out=$(tail -n 1 "$package_log")
rm -f "$package_log"
debs=("$out"/*.deb)
[ "${#debs[@]}" -eq "${#packages[@]}" ] || fail "expected ${#packages[@]} packages in $out, found ${#debs[@]}"

work=$(mktemp -d)
chmod 755 "$work"
quill_pid=""
installed_now=()
user=""          # the new user, once made
pids=()          # other programs this script started
if [ -e /etc/olm ]; then cp -a /etc/olm "$work/etc-olm"; fi

# Every path the packages hold, with its kind, owner and mode, or "absent".
describe_paths() {
  local path
  while read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then
      stat -c '%n %F %U:%G %a' "$path"
    else
      echo "$path absent"
    fi
  done <"$work/paths"
}

cleanup() {
  set +e
  [ -n "$quill_pid" ] && kill "$quill_pid" 2>/dev/null && wait "$quill_pid" 2>/dev/null
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  if [ "${#installed_now[@]}" -gt 0 ]; then
    apt-get purge -y -qq "${installed_now[@]}" >/dev/null 2>&1
  fi
  if [ -n "$user" ]; then
    # What the user still runs (a browser's helper, a quill of a failed run) ends
    # first: userdel refuses a user with processes.
    for pid in $(ps -o pid= -u "$user" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
    for _ in $(seq 1 100); do
      [ -z "$(ps -o pid= -u "$user" 2>/dev/null)" ] && break
      sleep 0.1
    done
    userdel "$user" || echo "package-test: the user $user could not be removed" >&2
  fi
  # The machine's registry as it was (an example registers the providers).
  rm -rf /etc/olm
  [ -e "$work/etc-olm" ] && cp -a "$work/etc-olm" /etc/olm
  rm -rf "$work"
}
trap cleanup EXIT

for deb in "${debs[@]}"; do
  dpkg-deb -c "$deb" | awk '{print $6}' | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^/\?$'
done | sort -u >"$work/paths"
describe_paths >"$work/paths.before"
dpkg-query -W -f='${Package}\n' | sort >"$work/dpkg.before"

# The updater's windows are a module inside its file that the library scan does not
# see: the package names what the module needs itself.
updater_deb=$(printf '%s\n' "${debs[@]}" | grep '/olm-updater_')
dpkg-deb -f "$updater_deb" Depends | grep -q 'libqt6widgets6' ||
  fail "olm-updater does not depend on the Qt libraries of its windows"

echo "=== install"
# Every installed package is marked for the clean-up, also after a failed install.
installed_now=("${packages[@]}")
apt-get install -y -qq "${debs[@]}" >"$work/apt-install.log" 2>&1 ||
  { cat "$work/apt-install.log" >&2; fail "apt-get install"; }
mapfile -t installed_now < <(dpkg-query -W -f='${Package}\n' | sort | comm -13 "$work/dpkg.before" -)
echo "installed: ${installed_now[*]}"

echo "=== --version from PATH"
for program in "${programs[@]}"; do
  [ "$(command -v "$program")" = "/usr/bin/$program" ] || fail "$program is not /usr/bin/$program"
  version=$(env -i PATH=/usr/bin:/bin "$program" --version) || fail "$program --version"
  [[ "$version" == "$program "[0-9]* ]] || fail "$program --version said '$version'"
  echo "$version"
done

autostart=/etc/xdg/autostart/olm-quill.desktop
starter=$(sed -n 's/^Exec=//p' "$autostart")
[ "$starter" = /usr/lib/olm/quill/start-quill.sh ] && [ -x "$starter" ] ||
  fail "the autostart entry does not run the packaged starter"

echo "=== quill as the user unit starts it"
unit=/usr/lib/systemd/user/quill.service
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
home=$work/home
runtime=$work/runtime  # the user manager sets XDG_RUNTIME_DIR for its services
mkdir "$home" "$runtime"
chown nobody:nogroup "$home" "$runtime"
chmod 700 "$runtime"
# The unit's own command line, with systemd's %h (the user's home) filled in.
read -r -a command <<<"${exec_start//%h/$home}"
free_port() {  # a port nothing listens on, from $1 upwards
  local port=$1
  while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
  echo "$port"
}
# Below the system's range of ephemeral ports (32768 and up by default): there a
# client socket of a test running beside this script can hold a port without
# listening on it, which the check above cannot see and the bind then fails on.
http_port=$(free_port 22003)
https_port=$(free_port $((http_port + 1)))
setpriv --reuid=nobody --regid=nogroup --clear-groups \
  env -i HOME="$home" XDG_RUNTIME_DIR="$runtime" PATH=/usr/bin:/bin OLM_QUILL_HTTP_PORT="$http_port" OLM_QUILL_HTTPS_PORT="$https_port" \
  "${command[@]}" >"$work/quill.log" 2>&1 &
quill_pid=$!
answer=""
for _ in $(seq 1 200); do
  answer=$(curl -s "http://127.0.0.1:$http_port/?act=GetVersion") && break
  kill -0 "$quill_pid" 2>/dev/null || { cat "$work/quill.log" >&2; fail "quill ended"; }
  sleep 0.1
done
echo "GetVersion over HTTP: $answer"
[[ "$answer" == *'"result"'*[0-9]* ]] || { cat "$work/quill.log" >&2; fail "no GetVersion answer over HTTP"; }
certificate=$home/.local/share/olm/quill/srvcert.pem
[ "$(stat -c '%U %a' "${certificate%/*}/srvkey.pem")" = "nobody 600" ] || fail "the user's key is not the user's own"
secure=$(curl -s --cacert "$certificate" "https://127.0.0.1:$https_port/?act=GetVersion") ||
  fail "no GetVersion answer over HTTPS with the user's certificate"
[ "$secure" = "$answer" ] || fail "HTTPS answered '$secure'"
echo "GetVersion over HTTPS: $secure"
kill "$quill_pid"
wait "$quill_pid" || true
quill_pid=""

echo "=== a new user without a systemd user session"
user=olm-pkgtest-$$
user_home=$work/user
useradd --create-home --home-dir "$user_home" --shell /bin/bash "$user"
tsa_port=$(free_port $((https_port + 1)))
# Commands as the user, as a terminal of that user has them: no user manager, no
# XDG_RUNTIME_DIR; only the ports differ from the documented ones.
as_user() {
  runuser -u "$user" -- env -i HOME="$user_home" USER="$user" LOGNAME="$user" SHELL=/bin/bash \
    PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \
    OLM_QUILL_HTTP_PORT="$http_port" OLM_QUILL_HTTPS_PORT="$https_port" \
    OLM_OCSP_URL="http://127.0.0.1:$tsa_port/ocsp" "$@"
}
if as_user systemctl --user show-environment >/dev/null 2>&1; then
  fail "the new user has a systemd user manager; this step is about a user without one"
fi

echo "--- the browser trust script before quill ever ran"
as_user /usr/lib/olm/quill/trust-quill-certificate.sh >"$work/trust.log" 2>&1 ||
  { cat "$work/trust.log" >&2; fail "the trust script"; }
cat "$work/trust.log"
user_cert=$user_home/.local/share/olm/quill/srvcert.pem
[ -f "$user_cert" ] || fail "the trust script made no certificate in ${user_cert%/*}"
! grep -q 'lib/olm-quill' "$work/trust.log" || fail "the trust script names the source tree's layout"
trust_name="Olm quill (127.0.0.1)"
as_user certutil -d "sql:$user_home/.pki/nssdb" -L -n "$trust_name" >/dev/null ||
  fail "the user's NSS database does not trust quill's certificate"

echo "--- the examples of docs/api.md"
# Each example is the fenced block after a line "<!-- example: NAME -->" (run as
# the user) or "<!-- example as root: NAME -->"; the shell ones run in order, each
# run of the user's blocks in one shell of the user, stopping at the first failing
# command.
examples=$work/examples
mkdir "$examples"
awk -v dir="$examples" '
  /^<!-- example( as root)?: [a-z0-9-]+ -->$/ { who = $3 == "as" ? "root" : "user"; name = $NF == "-->" ? $(NF - 1) : $NF; next }
  name != "" && /^```/ && !inside { inside = 1; kind = substr($0, 4); next }
  inside && /^```$/ { inside = 0; print who, name > (dir "/order." kind); name = ""; next }
  inside { print > (dir "/" name "." kind) }
' docs/api.md
[ -s "$examples/order.sh" ] && [ -s "$examples/order.html" ] || fail "no examples found in docs/api.md"
ports() {
  sed -e "s/127\.0\.0\.1:50003/127.0.0.1:$http_port/g" -e "s/127\.0\.0\.1:50004/127.0.0.1:$https_port/g" \
      -e "s/127\.0\.0\.1:50005/127.0.0.1:$tsa_port/g" -e "s/--port 50005/--port $tsa_port/g"
}
segment=0
previous=""
while read -r who name; do
  if [ "$who" != "$previous" ]; then
    segment=$((segment + 1))
    printf 'set -euo pipefail\ncd ~\n' >"$examples/segment-$segment.$who"
    previous=$who
  fi
  { echo "echo '=== example $name ($who)'"; ports <"$examples/$name.sh"; } >>"$examples/segment-$segment.$who"
done <"$examples/order.sh"
chmod 755 "$examples"
chmod 644 "$examples"/*
: >"$work/examples.log"
for ((i = 1; i <= segment; i++)); do
  script=$(echo "$examples/segment-$i".*)
  if [[ "$script" == *.root ]]; then
    run=(env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 bash "$script")
  else
    run=(as_user bash "$script")
  fi
  "${run[@]}" >>"$work/examples.log" 2>&1 ||
    { cat "$work/examples.log" >&2; fail "an example of docs/api.md failed"; }
done
cat "$work/examples.log"
! grep -q '"ErrorCode"' "$work/examples.log" || fail "an example got an error answer"
for expected in 'криптопровайдеры регистрироваться не будут' 'start-quill: quill запущен' \
                'Verified OK' 'Signature Verified Successfully' 'id-smime-aa-signingCertificateV2' \
                'id-smime-aa-ets-revocationValues' 'криптопровайдеры зарегистрированы в HKLM' \
                '{"result": "ok"}' 'self-signature verify OK' 'subject=C=RU,O=ООО Ромашка,CN=Петров Пётр'; do
  grep -qF "$expected" "$work/examples.log" || fail "the examples did not print '$expected'"
done
[ "$(grep -c '^CMS Verification successful' "$work/examples.log")" -eq 3 ] || fail "not every CMS signature verified"
[ "$(grep -c '^Verification: OK' "$work/examples.log")" -eq 2 ] || fail "not both time stamps verified"
# The service serves the certificate that the trust script made and trusted.
secure=$(as_user curl -s --cacert "$user_cert" "https://127.0.0.1:$https_port/?act=GetVersion") || true
[[ "$secure" == '{"result": "'* ]] || fail "HTTPS with the trusted certificate answered '$secure'"
user_quill=$(sed -n 's/.*quill запущен.*процесс \([0-9]*\),.*/\1/p' "$work/examples.log")
[ -n "$user_quill" ] && [ "$(readlink "/proc/$user_quill/exe")" = /usr/lib/olm/quill/quill ] ||
  fail "start-quill.sh did not start the packaged quill itself"
[ "$(stat -c %U "/proc/$user_quill")" = "$user" ] || fail "the user's quill does not run as the user"

if [ -x /usr/bin/chromium ]; then
  echo "--- the fetch() page in Chromium, from another origin"
  page_dir=$work/page
  mkdir "$page_dir"
  ports <"$examples/page.html" >"$page_dir/index.html"
  chmod -R a+rX "$page_dir"
  page_port=$(free_port $((tsa_port + 1)))
  python3 -m http.server --bind 127.0.0.1 --directory "$page_dir" "$page_port" >"$work/page-server.log" 2>&1 &
  pids+=("$!")
  until curl -s -o /dev/null "http://127.0.0.1:$page_port/"; do
    kill -0 "${pids[-1]}" 2>/dev/null || { cat "$work/page-server.log" >&2; fail "the page server ended"; }
    sleep 0.1
  done
  # The page's calls are asynchronous: the virtual time budget lets them end before
  # the document is written out.
  as_user chromium --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$user_home/chromium-profile" \
    --virtual-time-budget=30000 --dump-dom "http://127.0.0.1:$page_port/" >"$work/page.html" 2>"$work/chromium.log" ||
    { tail -n 20 "$work/chromium.log" >&2; fail "Chromium"; }
  result=$(sed -n 's/.*<pre id="result">\(.*\)<\/pre>.*/\1/p' "$work/page.html")
  echo "the page shows: ${result:0:160}"
  [[ "$result" == '{"version":"'*'"certificates":3,"signed":[{"id":"1","name":"Платёжное поручение","sign":"'* ]] ||
    fail "the page did not sign"
  kill "${pids[-1]}"
  wait "${pids[-1]}" 2>/dev/null || true
  unset 'pids[-1]'
else
  echo "--- no Chromium: the fetch() page is not run"
fi

echo "--- the browser trust taken away"
as_user /usr/lib/olm/quill/trust-quill-certificate.sh --remove
! as_user certutil -d "sql:$user_home/.pki/nssdb" -L -n "$trust_name" >/dev/null 2>&1 ||
  fail "the trust is still there after --remove"

echo "=== one full update through the packaged server and updater"
smoke=$work/update
mkdir -p "$smoke/client"
python3 bench/make_tree.py "$smoke/reference" --files 1000 --size-mb 200 >/dev/null
echo "server interface" >"$smoke/reference/corelink.dll"
printf '%s\n' \
  "{\"update\": {\"reference_folder\": \"$smoke/reference\"," \
  '  "resources": [{"name": "CLIENT", "caption": "Клиентское приложение", "required": true,' \
  '                 "masks": ["*.bpl", "Lib\\\\*.bpl", "Reports\\\\*.rpt", "Data\\\\*.dat"]}],' \
  '  "attributes": {"client_update_type_default": "2"}}}' >"$smoke/server.json"
# A client folder as the README makes one: the packaged updater and connection file
# beside the client program (here a script that only ends).
cp /usr/lib/olm/updater/updater "$smoke/client/updater"
printf '#!/bin/sh\nexit 0\n' >"$smoke/client/ClientShell.exe"
chmod 755 "$smoke/client/ClientShell.exe"
chown -R "$user" "$smoke"
as_user olm-appserver --config "$smoke/server.json" >"$smoke/server.out" 2>&1 &
pids+=("$!")
server_port=""
until [ -n "$server_port" ]; do
  server_port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$smoke/server.out")
  [ -n "$server_port" ] && break
  kill -0 "${pids[-1]}" 2>/dev/null || { cat "$smoke/server.out" >&2; fail "olm-appserver ended"; }
  sleep 0.1
done
sed "s|^URL=.*|URL=http://127.0.0.1:$server_port/|" /usr/share/olm-updater/Olm2Clnt.ini >"$smoke/client/Olm2Clnt.ini"
grep -q "^URL=http://127.0.0.1:$server_port/" "$smoke/client/Olm2Clnt.ini" || fail "the template has no URL line"
chown "$user" "$smoke/client/Olm2Clnt.ini"
as_user env OLM_UI=headless "$smoke/client/updater" /UPDATEMODE >"$smoke/updater.out" 2>&1 ||
  { cat "$smoke/updater.out" "$smoke/server.out" >&2
    find "$user_home/.local/share/ClientUpdater" -name '*.log' -exec tail -n 30 {} + >&2
    fail "the update failed"; }
kill -0 "${pids[-1]}" 2>/dev/null || { cat "$smoke/server.out" >&2; fail "olm-appserver ended during the update"; }
diff -rq --exclude=updater --exclude=ClientShell.exe --exclude=Olm2Clnt.ini --exclude=corelink.dll \
  "$smoke/reference" "$smoke/client" || fail "the client folder differs from the reference after the update"
echo "updated $(find "$smoke/client" -type f | wc -l) files; the folder matches the reference"
kill "${pids[-1]}"
wait "${pids[-1]}" 2>/dev/null || true
unset 'pids[-1]'
rm -rf "$smoke"

echo "=== purge, with the user's quill running"
kill -0 "$user_quill" 2>/dev/null || fail "the user's quill is not running before the purge"
apt-get purge -y -qq "${installed_now[@]}" >"$work/apt-purge.log" 2>&1 ||
  { cat "$work/apt-purge.log" >&2; fail "apt-get purge"; }
installed_now=()
grep 'olm-quill:' "$work/apt-purge.log" || true
for exe in /proc/[0-9]*/exe; do
  case "$(readlink "$exe" 2>/dev/null)" in
    /usr/lib/olm/quill/quill*) fail "a quill still runs after the purge: ${exe%/exe}" ;;
  esac
done
echo "no quill runs after the purge"
describe_paths >"$work/paths.after"
dpkg-query -W -f='${Package}\n' | sort >"$work/dpkg.after"
diff -u "$work/paths.before" "$work/paths.after" || fail "the packages' paths differ after the purge"
diff -u "$work/dpkg.before" "$work/dpkg.after" || fail "the installed packages differ after the purge"

echo "package-test: passed in $(($(date +%s) - started)) s"
