#!/usr/bin/env bash
# Installs quill for the current user and starts it as a systemd user service.
#
#   install/install-quill.sh [BUILD_DIR]      (default: build/release)
#
# PREFIX (default ~/.local/lib/olm-quill) is the program folder: quill, the crypto
# adapter library "TivCryptoApiAdapter32.dll" beside it, and srvcert.pem/srvkey.pem.
# A new installation gets a fresh key made on this machine (owner-only) and a
# certificate for 127.0.0.1 and localhost; an existing key is kept, so browsers
# that already trust its certificate go on trusting it. Run it again to update.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
prefix=${PREFIX:-$HOME/.local/lib/olm-quill}
unit_dir=${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user

[ -x "$build/quill/service/quill" ] || { echo "no $build/quill/service/quill: build it first" >&2; exit 1; }

systemctl --user stop quill.service 2>/dev/null || true
install -d -m 0755 "$prefix"
install -m 0755 "$build/quill/service/quill" "$prefix/quill"
# The maker's adapter library may already be in place; the build's stand-in is
# copied only when there is none.
if [ ! -e "$prefix/TivCryptoApiAdapter32.dll" ] && [ -f "$build/standins/cryptoadapter/TivCryptoApiAdapter32.dll" ]; then
  install -m 0755 "$build/standins/cryptoadapter/TivCryptoApiAdapter32.dll" "$prefix/"
fi
if [ ! -f "$prefix/srvkey.pem" ] || [ ! -f "$prefix/srvcert.pem" ]; then
  "$prefix/quill" --make-certificate "$prefix"
fi

install -d "$unit_dir"
sed "s|^ExecStart=.*|ExecStart=$prefix/quill|" install/quill.service >"$unit_dir/quill.service"
systemctl --user daemon-reload
systemctl --user enable quill.service
systemctl --user restart quill.service
echo "quill installed in $prefix and started; its certificate: $prefix/srvcert.pem"
echo "Trust it in the browsers with: install/trust-quill-certificate.sh $prefix/srvcert.pem"
