#!/usr/bin/env bash
# Starts the signing service quill for the current user, in the background, and
# says whether it answers.
#
#   /usr/lib/olm/quill/start-quill.sh
#
# With a systemd user manager it starts the user unit quill.service (which makes
# the user's key and certificate on its first start). Without one (a container, a
# terminal server, a desktop without systemd) it runs the unit's own command line
# itself, detached from the terminal:
#   quill --certificate-folder=$HOME/.local/share/olm/quill
# with its output appended to $HOME/.local/share/olm/quill/quill.log.
# The desktop autostart entry /etc/xdg/autostart/olm-quill.desktop runs this script
# at every graphical login; it is equally fine to run it by hand.
# OLM_QUILL_HTTP_PORT and OLM_QUILL_HTTPS_PORT pass to quill (default 50003, 50004).
set -euo pipefail

http_port=${OLM_QUILL_HTTP_PORT:-50003}
folder=$HOME/.local/share/olm/quill
quill=$(dirname "$(readlink -f "$0")")/quill
[ -x "$quill" ] || quill=$(command -v quill || true)
[ -n "$quill" ] || { echo "start-quill: программа quill не найдена" >&2; exit 1; }

answers() { (exec 3<>"/dev/tcp/127.0.0.1/$http_port") 2>/dev/null; }

# Whether a quill of this user runs (the program links of other users' processes
# cannot be read).
own_quill_runs() {
  local exe target
  for exe in /proc/[0-9]*/exe; do
    target=$(readlink "$exe" 2>/dev/null) || continue
    [ "${target##*/}" = quill ] && [ -O "${exe%/exe}" ] && return 0
  done
  return 1
}

if answers; then
  if own_quill_runs; then
    echo "start-quill: quill уже запущен"
    exit 0
  fi
  echo "start-quill: порт 127.0.0.1:$http_port занят другой программой или quill другого пользователя;" \
       "quill этого пользователя не запущен" >&2
  exit 1
fi

# A user manager that answers runs the unit; "No medium found" and the like mean
# there is none.
if command -v systemctl >/dev/null &&
   systemctl --user show-environment >/dev/null 2>&1; then
  systemctl --user start quill.service
  how="служба пользователя systemd quill.service (systemctl --user status quill)"
  pid=""
else
  mkdir -p "$folder"
  chmod 700 "$folder"
  # Its own session: closing the terminal (SIGHUP) does not end it.
  setsid "$quill" --certificate-folder="$folder" </dev/null >>"$folder/quill.log" 2>&1 &
  pid=$!
  how="процесс $pid, журнал $folder/quill.log"
fi

# Up to 30 s for the first start, which makes the key and certificate.
for _ in $(seq 1 300); do
  if answers; then
    echo "start-quill: quill запущен: http://127.0.0.1:$http_port, https://127.0.0.1:${OLM_QUILL_HTTPS_PORT:-50004}; $how"
    exit 0
  fi
  if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
    echo "start-quill: quill завершился, не начав работу (порты заняты другой программой или другим пользователем?); журнал $folder/quill.log:" >&2
    tail -n 5 "$folder/quill.log" >&2 || true
    exit 1
  fi
  sleep 0.1
done
echo "start-quill: quill не ответил на 127.0.0.1:$http_port за 30 с; $how" >&2
exit 1
