#!/usr/bin/env bash
# Makes the browsers of the current user trust quill's certificate for
# https://127.0.0.1:50004 and https://localhost:50004: Chromium and Chrome (the NSS
# database ~/.pki/nssdb) as a trusted server ("P,,"), and every Firefox profile as
# its own trust anchor ("CP,,": Firefox accepts a self-signed server certificate
# only so). Restart the browsers afterwards.
# Needs certutil (Debian: libnss3-tools).
#
#   /usr/lib/olm/quill/trust-quill-certificate.sh [srvcert.pem]   (packaged)
#   install/trust-quill-certificate.sh [srvcert.pem]              (source tree)
#   ... --remove        takes the trust away again (before removing quill)
#
# The default certificate is the user's own: that of the packaged service,
# ~/.local/share/olm/quill/srvcert.pem, made here with the packaged quill when the
# service has not started yet (the service takes the same files when it starts);
# run from the source tree, that of install/install-quill.sh,
# ${PREFIX:-~/.local/lib/olm-quill}/srvcert.pem.
set -euo pipefail

name="Olm quill (127.0.0.1)"
here=$(dirname "$(readlink -f "$0")")

databases() {  # DATABASE TRUST, one a line: the ones that exist
  [ -f "$HOME/.pki/nssdb/cert9.db" ] && echo "$HOME/.pki/nssdb P,,"
  local profile
  for profile in "$HOME"/.mozilla/firefox/*/ "$HOME"/snap/firefox/common/.mozilla/firefox/*/; do
    [ -f "$profile/cert9.db" ] && echo "${profile%/} CP,,"
  done
  return 0
}

command -v certutil >/dev/null || {
  echo "trust-quill-certificate: нет программы certutil; установите её (от root): apt-get install libnss3-tools" >&2
  exit 1
}

if [ "${1:-}" = "--remove" ]; then
  while read -r db _; do
    if certutil -d "sql:$db" -L -n "$name" >/dev/null 2>&1; then
      certutil -d "sql:$db" -D -n "$name"
      echo "trust-quill-certificate: доверие снято в $db"
    fi
  done < <(databases)
  exit 0
fi

cert=${1:-}
if [ -z "$cert" ]; then
  if [ -x "$here/quill" ]; then
    folder=$HOME/.local/share/olm/quill
    cert=$folder/srvcert.pem
    if [ ! -e "$cert" ] && [ ! -e "$folder/srvkey.pem" ]; then
      "$here/quill" --make-certificate "$folder" >/dev/null
      echo "trust-quill-certificate: сделаны ключ и сертификат сервиса: $cert"
    fi
  else
    cert=${PREFIX:-$HOME/.local/lib/olm-quill}/srvcert.pem
  fi
fi
[ -f "$cert" ] || {
  echo "trust-quill-certificate: нет сертификата $cert (укажите файл srvcert.pem первым аргументом)" >&2
  exit 1
}

nssdb=$HOME/.pki/nssdb
if [ ! -f "$nssdb/cert9.db" ]; then
  mkdir -p "$nssdb"
  certutil -d "sql:$nssdb" -N --empty-password
fi
while read -r db trust; do
  certutil -d "sql:$db" -D -n "$name" 2>/dev/null || true
  certutil -d "sql:$db" -A -t "$trust" -n "$name" -i "$cert"
  echo "trust-quill-certificate: сертификат $cert доверен в $db"
done < <(databases)
echo "trust-quill-certificate: перезапустите браузеры"
