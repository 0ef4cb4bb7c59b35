#!/usr/bin/env bash
# Installs the Debian packages on this machine as an administrator would, checks
# the programs from their installed places, then purges the packages and checks
# that the machine is as it was.
#
#   scripts/package-test.sh [BUILD_DIR]   (default: build/dev, already built)
#
# Packages BUILD_DIR with scripts/package.sh (lintian included), then:
#   - apt-get install ./*.deb (dependencies from the archive),
#   - every program's --version through PATH,
#   - quill started with the user unit's own ExecStart line, as the unprivileged
#     user "nobody" in a home of its own: its first start makes the user's
#     certificate, and GetVersion answers over HTTP and over HTTPS (verified with
#     that certificate),
#   - apt-get purge of the packages and of the dependencies the install added;
#     afterwards no path of the packages differs from before and the list of
#     installed packages is the same.
# Needs root, apt-get and curl; without them it says so and does nothing. The
# packaged quill listens on free ports (OLM_QUILL_HTTP_PORT/OLM_QUILL_HTTPS_PORT),
# so a quill already running on this machine is not disturbed.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/dev}
if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null || ! command -v curl >/dev/null; then
  echo "package-test: skipped (needs root, apt-get and curl)"
  exit 0
fi

started=$(date +%s)
export DEBIAN_FRONTEND=noninteractive
packages=(olm-quill olm-crypto-standin olm-tools olm-appserver olm-updater)
programs=(quill updater olm-reg olm-mkversion olm-appserver)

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
  if [ "${#installed_now[@]}" -gt 0 ]; then
    apt-get purge -y -qq "${installed_now[@]}" >/dev/null 2>&1
  fi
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

echo "=== purge"
apt-get purge -y -qq "${installed_now[@]}" >"$work/apt-purge.log" 2>&1 ||
  { cat "$work/apt-purge.log" >&2; fail "apt-get purge"; }
installed_now=()
describe_paths >"$work/paths.after"
dpkg-query -W -f='${Package}\n' | sort >"$work/dpkg.after"
diff -u "$work/paths.before" "$work/paths.after" || fail "the packages' paths differ after the purge"
diff -u "$work/dpkg.before" "$work/dpkg.after" || fail "the installed packages differ after the purge"

echo "package-test: passed in $(($(date +%s) - started)) s"
