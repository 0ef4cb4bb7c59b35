#!/bin/busybox sh
# The power-loss test's guest: PID 1 of a busybox initramfs under qemu. Mounts the
# recorded client disk (/dev/vda, every write and flush of it logged by the host)
# and the read-only reference disk (/dev/vdb), starts the stand-in server on
# loopback, runs one shared-folder update with the real updater, and powers off.
# The settings of the run come from /run.conf (written by run.sh):
#   MOUNT_OPTIONS  ext4 options of the client disk
#   NO_WRITEBACK   1: background writeback off, so only the updater's flushes write
#   SKIP_FLUSH     1: the deliberately broken run (a test build's switch)
#   MARK_SECTOR    first 512-byte sector of the spare area after the file system
# Markers go to the spare area, so that the host finds in the write record where
# the update began and ended.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
. /run.conf

say() { echo "powerloss-guest: $*"; }
uptime_s() { cut -d' ' -f1 /proc/uptime; }
say "init started $(uptime_s) s after boot"
fail() { say "FAILED: $*"; poweroff -f; }

for m in virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci virtio_blk \
         crc16 mbcache jbd2 crc32c_generic ext4; do
  insmod "/modules/$m.ko" || fail "insmod $m"
done
# The disks appear once the virtio bus has probed them.
while [ ! -b /dev/vda ] || [ ! -b /dev/vdb ]; do usleep 10000; done

if [ "${NO_WRITEBACK}" = 1 ]; then echo 0 >/proc/sys/vm/dirty_writeback_centisecs; fi
mkdir -p /ref /disk
mount -t ext4 -o ro,noload /dev/vdb /ref || fail "mount the reference disk"
mount -t ext4 -o "${MOUNT_OPTIONS}" /dev/vda /disk || fail "mount the client disk"

# A marker fills one 4 KB block of the spare area (the size of the device's
# buffers once ext4 is mounted) and is flushed at once. (busybox's dd cannot write
# with O_DIRECT here: its buffer is not aligned, and it falls back to the cache.)
mark() {
  printf 'OLM-POWERLOSS-MARK %-32s' "$1" |
    dd of=/dev/vda bs=4096 seek="$((MARK_SECTOR / 8 + $2))" conv=sync,notrunc,fsync 2>/dev/null ||
    fail "write the marker $1"
}

ip link set lo up
/opt/olm/olm-appserver --config /server.json >/tmp/server.out 2>&1 &
while ! grep -q "listening on" /tmp/server.out; do
  kill -0 $! 2>/dev/null || { cat /tmp/server.out; fail "the server ended"; }
  usleep 10000
done

export HOME=/tmp/home XDG_DATA_HOME=/tmp/data XDG_CACHE_HOME=/tmp/cache XDG_CONFIG_HOME=/tmp/config
export XDG_RUNTIME_DIR=/tmp/run OLM_REGISTRY_DIR=/tmp/registry OLM_UI=headless
export OLM_CLIENTSHELL_LOG=/tmp/clientshell.log
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$OLM_REGISTRY_DIR"
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
if [ "${SKIP_FLUSH}" = 1 ]; then export OLM_TEST_SKIP_STAGED_FLUSH=1; fi

mark start 0
begun=$(uptime_s)
/disk/client/updater /UPDATEMODE
status=$?
say "updater exit status ${status} (started at ${begun} s, ended at $(uptime_s) s)"
mark end 1
cat "$XDG_DATA_HOME"/ClientUpdater/ClientLog/*.log | tr -d '\r' | sed 's/^/boot-log: /'
# The client program that the updater started again may still run from the disk.
while ! umount /disk 2>/dev/null; do
  grep -q " /disk " /proc/mounts || fail "unmount the client disk"
  usleep 10000
done
mark unmounted 2
say "done"
poweroff -f
