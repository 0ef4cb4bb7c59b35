#!/usr/bin/env bash
# The updater's main job end to end, on the stand-ins: installs the dependencies,
# builds, starts the stand-in application server publishing a sample reference
# folder, lays out a sample client folder (an older client with `updater`, the
# client program "ClientShell.exe" and the connection file), runs
# `updater /UPDATEMODE` without a display, and shows what happened: the boot log,
# the client folder now matching the reference, and the client started again with
# "/AFTERUPDATE". Everything lives in a temporary folder that is removed at the end
# (KEEP=1 keeps it).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh >/dev/null

echo "=== build (release preset: updater, ClientShell.exe, olm-appserver)"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target updater olm-clientshell olm-appserver >/dev/null
bin=build/release

work=$(mktemp -d /tmp/olm-demo-XXXXXX)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  if [ "${KEEP:-0}" = 1 ]; then echo "kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

reference=$work/reference
client=$work/client
mkdir -p "$reference/Reports" "$client/Reports" "$work/home"
mkdir -m 700 "$work/home/run"

# The reference: the client program, two libraries and two reports.
cp "$bin/standins/clientshell/ClientShell.exe" "$reference/"
printf 'library one, version 2\n' > "$reference/olmcore.bpl"
printf 'library two\n' > "$reference/olmforms.bpl"
printf 'budget report, version 2\n' > "$reference/Reports/budget.rpt"
printf 'cash report\n' > "$reference/Reports/cash.rpt"

# An older client: the updater, the client program, an old library, an outdated
# report, a library the reference no longer has, and a file outside every mask.
cp "$bin/updater/app/updater" "$bin/standins/clientshell/ClientShell.exe" "$client/"
printf 'library one, version 1\n' > "$client/olmcore.bpl"
printf 'budget report, version 1 (old)\n' > "$client/Reports/budget.rpt"
printf 'retired library\n' > "$client/olmretired.bpl"
printf 'user notes: not part of the client\n' > "$client/notes.txt"

cat > "$work/appserver.json" <<JSON
{
  "update": {
    "reference_folder": "$reference",
    "resources": [
      {"name": "CLIENT", "caption": "Клиентское приложение", "required": true,
       "masks": ["ClientShell.exe", "*.bpl", "Reports\\\\*.rpt"]},
      {"name": "UPDATER", "caption": "Обновление клиентской части", "required": true,
       "masks": ["updater"]}
    ],
    "attributes": {"client_update_type_default": "2"}
  }
}
JSON

echo "=== stand-in application server"
"$bin/standins/appserver/olm-appserver" --config "$work/appserver.json" --port 0 \
    --log "$work/calls.jsonl" > "$work/appserver.out" 2>&1 &
server_pid=$!
for _ in $(seq 1 100); do
  grep -q "listening on" "$work/appserver.out" 2>/dev/null && break
  sleep 0.1
done
url=$(sed -n 's/^listening on \(.*\)$/http:\/\/\1\//p' "$work/appserver.out")
[ -n "$url" ] || { cat "$work/appserver.out"; exit 1; }
echo "$url"
printf '[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=%s\r\n' "$url" > "$client/Olm2Clnt.ini"

echo "=== before: client folder"
(cd "$client" && find . -type f | sort)

echo "=== updater /UPDATEMODE (no display)"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_DATA_HOME="$work/home/data" \
    XDG_CONFIG_HOME="$work/home/config" XDG_RUNTIME_DIR="$work/home/run" \
    OLM_REGISTRY_DIR="$work/home/registry" OLM_CLIENTSHELL_LOG="$work/clientshell.log" \
    "$client/updater" /UPDATEMODE /PREFIX:demo || status=$?
echo "exit status: $status"

echo "=== boot log"
cat "$work/home/data/ClientUpdater/ClientLog/"OlmBoot*.log

echo "=== after: client folder against the reference"
if diff -r -x updater -x Olm2Clnt.ini -x notes.txt "$reference" "$client"; then
  echo "the client's files match the reference (notes.txt, outside every mask, is kept)"
else
  echo "the client differs from the reference"; status=1
fi

echo "=== the client was started again with"
for _ in $(seq 1 100); do [ -s "$work/clientshell.log" ] && break; sleep 0.1; done
cat "$work/clientshell.log" 2>/dev/null || { echo "(not started)"; status=1; }
exit "$status"
