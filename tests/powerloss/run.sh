#!/usr/bin/env bash
# The power-loss test: the real updater runs a shared-folder update inside a qemu
# guest (Debian's kernel, ext4) whose client disk has every write and flush
# recorded (blklogwrites, write cache on); on the host every crash state of that
# record is rebuilt, recovered by the updater as the next start would, and checked
# (powerloss.py). Three guest runs:
#   strict    commit=600,noauto_da_alloc and no background writeback, so that only
#             the updater's own flushes put anything on the disk
#   default   ext4 as mounted by default
#   broken    as strict, with the flush of the staged files before the commit left
#             out (OLM_TEST_SKIP_STAGED_FLUSH, honoured only by an OLM_TEST_FAULTS
#             build): the test must report it as a violation
# Usage: run.sh BUILD_DIR   (a build configured with -DOLM_TEST_FAULTS=ON, with the
# targets updater, olm-appserver and olm-clientshell built). Needs root (loop
# mounts) and what setup.sh installs. OLM_POWERLOSS_STATES sets the number of
# cache-loss states per run: all of them when there are
# no more, else that many at random (default 300).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
cache=${OLM_POWERLOSS_CACHE:-/var/cache/olm-powerloss}
kernel="${cache}/kernel"
states=${OLM_POWERLOSS_STATES:-300}
port=40215
python=/usr/bin/python3

updater="${build}/updater/app/updater"
appserver="${build}/standins/appserver/olm-appserver"
clientshell="${build}/standins/clientshell/ClientShell.exe"
for f in "${updater}" "${appserver}" "${clientshell}" "${kernel}/vmlinux"; do
  [ -e "$f" ] || { echo "powerloss: missing ${f}" >&2; exit 1; }
done
if ! grep -q OLM_TEST_SKIP_STAGED_FLUSH "${updater}"; then
  echo "powerloss: ${updater} is not a test build (configure it with -DOLM_TEST_FAULTS=ON)" >&2
  exit 1
fi

# Everything lives in memory: the crash images' loop mounts and the updater's
# flushes then cost no disk time. OLM_POWERLOSS_KEEP=1 keeps it for a closer look.
work=$(mktemp -d /tmp/olm-powerloss.XXXXXX)
mount -t tmpfs -o size=2g olm-powerloss "${work}"
if [ "${OLM_POWERLOSS_KEEP:-0}" = 1 ]; then
  echo "powerloss: working in ${work}"
else
  trap 'umount "${work}" && rmdir "${work}"' EXIT
fi
SECONDS=0
stamp() { echo "=== powerloss: $1 (${SECONDS} s)"; }

# The trees and the two disks. The client disk's file system leaves a spare area
# at its end for the guest's markers; inode tables and journal are initialised now,
# so that no background initialisation writes in the guest.
"${python}" "${here}/powerloss.py" trees "${work}/trees" --updater "${updater}" \
  --clientshell "${clientshell}" --port "${port}"
fs_blocks=$(( $(du -sk "${work}/trees/old" | cut -f1) / 4 + 4096 ))
mark_sector=$(( fs_blocks * 8 ))
truncate -s $(( (fs_blocks + 256) * 4096 )) "${work}/client-base.img"
mke2fs -q -F -t ext4 -b 4096 -J size=4 -E lazy_itable_init=0,lazy_journal_init=0,nodiscard \
  -d "${work}/trees/old" "${work}/client-base.img" "${fs_blocks}"
truncate -s 8M "${work}/ref.img"
mke2fs -q -F -t ext4 -b 4096 -E lazy_itable_init=0,lazy_journal_init=0,nodiscard \
  -d "${work}/trees/ref" "${work}/ref.img"

# The initramfs: busybox, the modules, the stand-in server and every library that
# ldd lists for the programs that run in the guest.
root="${work}/initramfs"
mkdir -p "${root}"/{bin,proc,sys,dev,tmp,modules,opt/olm}
cp /bin/busybox "${root}/bin/busybox"
cp "${here}/guest-init.sh" "${root}/init"
chmod 755 "${root}/init"
for m in virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci virtio_blk \
         crc16 mbcache jbd2 crc32c_generic ext4; do
  cp "$(find "${kernel}/modules" -name "${m}.ko" | head -n 1)" "${root}/modules/"
done
cp "${appserver}" "${root}/opt/olm/olm-appserver"
for program in "${updater}" "${appserver}" "${clientshell}"; do
  ldd "${program}" | grep -o '/[^ ]*' | while read -r lib; do
    mkdir -p "${root}$(dirname "${lib}")"
    cp -L "${lib}" "${root}${lib}"
  done
done
cat >"${root}/server.json" <<EOF
{"port": ${port},
 "update": {"reference_folder": "/ref/reference",
            "resources": [{"name": "CLIENT", "caption": "Клиентское приложение", "required": true,
                           "masks": ["ClientShell.exe", "*.bpl", "Reports\\\\*.rpt", "Forms\\\\*.frm"]},
                          {"name": "UPDATER", "caption": "Обновление", "required": true,
                           "masks": ["updater"]}],
            "attributes": {"client_update_type_default": "1",
                           "client_share_folder": "/ref/reference"}}}
EOF
(cd "${root}" && find . | busybox cpio -o -H newc 2>/dev/null) >"${work}/initramfs.cpio"
stamp "disks and initramfs of $(du -sm "${root}" | cut -f1) MB ready"

# One guest run: its client disk NAME.img, its record NAME.log, its console
# NAME.console. Its settings go in a second archive after the initramfs.
guest() {
  local name=$1 options=$2 no_writeback=$3 skip_flush=$4 begun=${SECONDS}
  cp "${work}/client-base.img" "${work}/${name}.img"
  : >"${work}/${name}.log"
  mkdir -p "${work}/${name}.conf"
  printf 'MOUNT_OPTIONS=%s\nNO_WRITEBACK=%s\nSKIP_FLUSH=%s\nMARK_SECTOR=%s\n' \
    "${options}" "${no_writeback}" "${skip_flush}" "${mark_sector}" >"${work}/${name}.conf/run.conf"
  (cd "${work}/${name}.conf" && echo run.conf | busybox cpio -o -H newc 2>/dev/null) |
    cat "${work}/initramfs.cpio" - >"${work}/${name}.cpio"
  # The bound only keeps a hung guest from hanging the test; a run takes seconds.
  timeout 600 qemu-system-x86_64 -machine pc,accel=tcg -cpu max -smp 1 -m 768 \
    -nodefaults -no-user-config -display none -no-reboot -nic none \
    -serial "file:${work}/${name}.console" \
    -kernel "${kernel}/vmlinux" -initrd "${work}/${name}.cpio" \
    -append "console=ttyS0 panic=-1 quiet rdinit=/init" \
    -blockdev "driver=file,node-name=clientdata,filename=${work}/${name}.img" \
    -blockdev "driver=file,node-name=clientrecord,filename=${work}/${name}.log" \
    -blockdev "driver=blklogwrites,node-name=client,file=clientdata,log=clientrecord,log-sector-size=512" \
    -device virtio-blk-pci,drive=client,write-cache=on \
    -blockdev "driver=file,node-name=reference,filename=${work}/ref.img,read-only=on" \
    -device virtio-blk-pci,drive=reference
  rm -f "${work}/${name}.cpio"
  echo "qemu ran $((SECONDS - begun)) s" >"${work}/${name}.took"
}

# A guest run's outcome: the update done, and the record replayed in full onto the
# disk as it was before gives the disk as qemu left it (the record is read right).
recorded() {
  local name=$1
  if ! grep -q "powerloss-guest: done" "${work}/${name}.console" ||
     ! grep -q "powerloss-guest: updater exit status 0" "${work}/${name}.console"; then
    echo "powerloss: the ${name} guest run did not complete its update:" >&2
    tr -d '\r' <"${work}/${name}.console" | tail -n 40 >&2
    return 1
  fi
  "${python}" "${here}/powerloss.py" replay "${work}/client-base.img" "${work}/${name}.log" "${work}/${name}.replayed"
  if ! cmp -s "${work}/${name}.img" "${work}/${name}.replayed"; then
    echo "powerloss: the ${name} record replayed differs from the guest's disk" >&2
    return 1
  fi
  rm -f "${work}/${name}.img" "${work}/${name}.replayed"
  echo "powerloss: ${name}: the guest's run recorded $(( $(stat -c %s "${work}/${name}.log") / 1024 )) KB;" \
    "$(tr -d '\r' <"${work}/${name}.console" | sed -n 's/^powerloss-guest: \(init started.*\|updater exit.*\)/\1/p' | paste -sd ';'); $(cat "${work}/${name}.took")"
}

# The crash states of one run, checked beside those of another run (each state
# waits for the disk of its loop mount for part of its time); the report follows
# once the check is done.
check() {
  local name=$1 status=0
  shift
  "${python}" "${here}/powerloss.py" check --name "${name}" --base "${work}/client-base.img" \
    --log "${work}/${name}.log" --trees "${work}/trees" --work "${work}" --mark-sector "${mark_sector}" \
    "$@" >"${work}/${name}.report" 2>&1 || status=1
  return "${status}"
}

# The three guests run side by side, and then the checks of two runs at a time.
guest strict "commit=600,noauto_da_alloc" 1 0 &
strict=$!
guest default "defaults" 0 0 &
default=$!
guest broken "commit=600,noauto_da_alloc" 1 1 &
broken=$!
wait "${strict}" "${default}" "${broken}"
for name in strict default broken; do recorded "${name}"; done
stamp "three guest runs recorded"

status=0
check strict --random-states "${states}" --seed 1 &
strict=$!
check default --random-states "${states}" --seed 2 &
default=$!
wait "${strict}" || status=1
cat "${work}/strict.report"
check broken --random-states "${states}" --seed 3 --stop-after 1 --expect-violation || status=1
cat "${work}/broken.report"
wait "${default}" || status=1
cat "${work}/default.report"
stamp "crash states checked"
if [ "${status}" -ne 0 ]; then
  echo "=== powerloss: FAILED (${SECONDS} s)"
  exit 1
fi
echo "=== powerloss: passed (${SECONDS} s)"
