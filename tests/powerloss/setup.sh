#!/usr/bin/env bash
# Prepares what the power-loss test needs, from Debian's packages only: qemu,
# a static busybox for the guest, e2fsprogs, and Debian's 6.1 kernel unpacked
# into a cache outside the clone (OLM_POWERLOSS_CACHE, default
# /var/cache/olm-powerloss): the uncompressed vmlinux (it boots faster under TCG
# than the compressed image) and its modules. Safe to run again: seconds when warm.
set -euo pipefail

CACHE=${OLM_POWERLOSS_CACHE:-/var/cache/olm-powerloss}
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in qemu-system-x86 busybox-static e2fsprogs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "powerloss setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ -s "${CACHE}/kernel/vmlinux" ] && [ -d "${CACHE}/kernel/modules" ]; then exit 0; fi

$SUDO mkdir -p "${CACHE}"
$SUDO chown "$(id -u):$(id -g)" "${CACHE}"
work="${CACHE}/work"
rm -rf "${work}" && mkdir -p "${work}"
# The kernel package behind Debian's metapackage (linux-image-6.1.0-N-amd64).
package=$(apt-cache depends linux-image-amd64 | sed -n 's/^ *Depends: \(linux-image-6\.1\.[^ ]*-amd64\)$/\1/p' | head -n 1)
if [ -z "${package}" ]; then
  echo "powerloss setup: no linux-image-6.1 package behind linux-image-amd64" >&2
  exit 1
fi
(cd "${work}" && apt-get download -q "${package}")
dpkg-deb -x "${work}"/"${package}"_*.deb "${work}/root"
release=${package#linux-image-}
# The compressed image holds the uncompressed ELF kernel after its loader.
/usr/bin/python3 "$(dirname "$0")/extract_vmlinux.py" "${work}/root/boot/vmlinuz-${release}" "${work}/vmlinux"
rm -rf "${CACHE}/kernel" && mkdir -p "${CACHE}/kernel"
mv "${work}/vmlinux" "${CACHE}/kernel/vmlinux"
mv "${work}/root/lib/modules/${release}" "${CACHE}/kernel/modules"
echo "${release}" >"${CACHE}/kernel/release"
rm -rf "${work}"
echo "powerloss setup: kernel ${release} in ${CACHE}/kernel"
