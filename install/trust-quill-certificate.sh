#!/usr/bin/env bash
# Makes the browsers of the current user trust quill's certificate for
# https://127.0.0.1:50004 and https://localhost:50004: Chromium and Chrome (the NSS
# database ~/.pki/nssdb) as a trusted server ("P,,"), and every Firefox profile as
# its own trust anchor ("CP,,": Firefox accepts a self-signed server certificate
# only so).
# Needs certutil (Debian: libnss3-tools). Restart the browsers afterwards.
#
#   install/trust-quill-certificate.sh [srvcert.pem]
# The default is the certificate of the packaged service
# (~/.local/share/olm/quill/srvcert.pem), else that of install/install-quill.sh
# (~/.local/lib/olm-quill/srvcert.pem).
set -euo pipefail

cert=${1:-}
if [ -z "$cert" ]; then
  cert=$HOME/.local/share/olm/quill/srvcert.pem
  [ -f "$cert" ] || cert=$HOME/.local/lib/olm-quill/srvcert.pem
fi
name="Olm quill (127.0.0.1)"
[ -f "$cert" ] || { echo "no certificate $cert" >&2; exit 1; }
command -v certutil >/dev/null || { echo "certutil is missing: sudo apt-get install libnss3-tools" >&2; exit 1; }

trust() {  # DATABASE TRUST
  certutil -d "sql:$1" -D -n "$name" 2>/dev/null || true
  certutil -d "sql:$1" -A -t "$2" -n "$name" -i "$cert"
  echo "trusted in $1"
}

nssdb=$HOME/.pki/nssdb
if [ ! -f "$nssdb/cert9.db" ]; then
  mkdir -p "$nssdb"
  certutil -d "sql:$nssdb" -N --empty-password
fi
trust "$nssdb" "P,,"
for profile in "$HOME"/.mozilla/firefox/*/ "$HOME"/snap/firefox/common/.mozilla/firefox/*/; do
  [ -f "$profile/cert9.db" ] && trust "${profile%/}" "CP,,"
done
exit 0
