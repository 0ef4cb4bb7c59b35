#!/usr/bin/python3
"""The power-loss test's host side.

  powerloss.py trees OUT              the old client disk's tree (OUT/old), the reference
                                      disk's tree (OUT/ref) and the expected new tree
                                      (OUT/new) of the update the guest runs
  powerloss.py replay BASE LOG OUT    rebuilds the whole record onto a copy of BASE (the
                                      sanity check that the record was read right)
  powerloss.py check ...              every crash state of one recorded run (see --help)

A crash state is the client disk as a power cut could leave it: the disk image
before the guest started (BASE) with a prefix of the write record applied (qemu's
blklogwrites: every write and flush the guest sent, in the order they completed),
or, for a cut before the next flush, the writes since the last flush kept in any
subset (the disk's volatile cache lost the rest). Each state is loop-mounted (the
kernel replays ext4's journal), the updater on it runs as the next start would
(server out of reach, no display; it recovers the interrupted update first), and
the file system must then hold exactly the old or exactly the new tree, no staged
file or journal, and pass e2fsck -fn.
"""
import argparse
import hashlib
import mmap
import os
import random
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time

LOG_FLUSH, LOG_FUA, LOG_DISCARD, LOG_MARK = 1, 2, 4, 8
LOG_MAGIC = 0x6A736677736872
MARK_PREFIX = b"OLM-POWERLOSS-MARK "
STAGED_SUFFIXES = (".~new", ".~del", ".olm-update.journal", ".olm-update.journal.tmp")

# ---------------------------------------------------------------------------
# The trees of the update.

MASKS = ["ClientShell.exe", "*.bpl", "Reports\\*.rpt", "Forms\\*.frm"]


def content(name, size, salt):
    seed = hashlib.sha256((name + salt).encode()).digest()
    return (seed * (size // len(seed) + 1))[:size]


def write_tree(root, files, mtime):
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, 0o644)
        os.utime(path, (mtime, mtime))


def make_trees(out, updater, clientshell, port):
    """Old client: files up to date, files the update replaces, files it deletes,
    and files no mask covers (the user's); the reference adds new files, some in a
    folder the client does not have yet (Forms)."""
    reference = {"corelink.dll": b"server interface\n"}
    old = {}
    for i in range(12):
        name = "lib%02d.bpl" % i
        size = [1, 700, 4096, 5000, 64 * 1024, 150 * 1000][i % 6] + i
        reference[name] = content(name, size, "new")
        if i % 3 == 0:
            old[name] = reference[name]  # up to date
        elif i % 3 == 1:
            old[name] = content(name, size // 2 + 3, "old")  # replaced
    for i in range(4):
        name = "Reports/r%d.rpt" % i
        reference[name] = content(name, 3000 + 997 * i, "new")
        if i != 3:
            old[name] = content(name, 2000 + i, "old")
    for i in range(3):
        name = "Forms/f%d.frm" % i
        reference[name] = content(name, 1500 * (i + 1), "new")
    old["gone1.bpl"] = b"removed by the update\n"
    old["Reports/gone2.rpt"] = b"removed too\n"
    user = {"notes.txt": b"the user's own\n", "Reports/my.txt": b"also mine\n",
            "data/user.db": content("user.db", 20000, "user")}
    ini = ("[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=http://127.0.0.1:%d/\r\n" % port).encode()
    fixed = {"Olm2Clnt.ini": ini}

    mtime_old, mtime_ref = 1_600_000_000, 1_700_000_000
    old_root = os.path.join(out, "old")
    client = os.path.join(old_root, "client")
    write_tree(client, {**old, **user, **fixed}, mtime_old)
    # The up-to-date files carry the reference's time: the shared-folder update
    # compares size and time.
    for name in old:
        if old[name] == reference.get(name):
            os.utime(os.path.join(client, name), (mtime_ref, mtime_ref))
    for name, source in (("updater", updater), ("ClientShell.exe", clientshell)):
        shutil.copy2(source, os.path.join(client, name))
        os.chmod(os.path.join(client, name), 0o755)
    write_tree(os.path.join(old_root, "outside"), {"keep.txt": b"not in the client folder\n"}, mtime_old)
    ref_root = os.path.join(out, "ref", "reference")
    write_tree(ref_root, reference, mtime_ref)
    shutil.copy2(os.path.join(client, "ClientShell.exe"), os.path.join(ref_root, "ClientShell.exe"))

    # The new tree: the old one with every masked file as the reference has it.
    new_root = os.path.join(out, "new")
    shutil.copytree(old_root, new_root, symlinks=True)
    new_client = os.path.join(new_root, "client")
    for name in old:
        if name not in reference:
            os.remove(os.path.join(new_client, name))
    for name, data in reference.items():
        if name == "corelink.dll":
            continue
        write_tree(new_client, {name: data}, mtime_ref)
    return 0


# ---------------------------------------------------------------------------
# The write record.


class Entry:
    __slots__ = ("index", "sector", "count", "flags", "data_at")

    def __init__(self, index, sector, count, flags, data_at):
        self.index, self.sector, self.count, self.flags, self.data_at = index, sector, count, flags, data_at

    @property
    def is_write(self):
        return self.count > 0 and not self.flags & LOG_DISCARD

    @property
    def is_flush(self):
        return bool(self.flags & LOG_FLUSH)


def read_log(path):
    """The entries of a blklogwrites record. Its header's entry count is written only
    at a flush, so the entries are read until the first empty one."""
    f = open(path, "rb")
    log = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    magic, version, _count, sector_size = struct.unpack_from("<QQQI", log, 0)
    if magic != LOG_MAGIC or version != 1:
        sys.exit("%s: not a write record" % path)
    entries = []
    at = sector_size
    while at + 32 <= len(log):
        sector, count, flags, _data_len = struct.unpack_from("<QQQQ", log, at)
        if count == 0 and flags == 0:
            break
        data_at = at + sector_size
        entries.append(Entry(len(entries), sector, count, flags, data_at))
        at = data_at + (count * sector_size if not flags & LOG_DISCARD else 0)
        if at > len(log):
            sys.exit("%s: the last entry is cut short" % path)
    return log, sector_size, entries


def apply(image_fd, log, sector_size, entry):
    if entry.is_write:
        size = entry.count * sector_size
        os.pwrite(image_fd, log[entry.data_at:entry.data_at + size], entry.sector * sector_size)
    elif entry.flags & LOG_DISCARD and entry.count:
        # A discarded range reads back as zeros here (the worst a disk may do).
        os.pwrite(image_fd, bytes(entry.count * sector_size), entry.sector * sector_size)


def markers(log, sector_size, entries, mark_sector):
    found = {}
    for e in entries:
        if e.is_write and e.sector >= mark_sector:
            data = log[e.data_at:e.data_at + sector_size]
            if data.startswith(MARK_PREFIX):
                found[data[len(MARK_PREFIX):].split(b" ")[0].decode()] = e.index
    return found


# ---------------------------------------------------------------------------
# One crash state.


def tree_of(root):
    """Every entry below root: path -> (kind, mode, digest of the contents)."""
    tree = {}
    for folder, dirs, files in os.walk(root):
        rel_folder = os.path.relpath(folder, root)
        if rel_folder == ".":
            dirs[:] = [d for d in dirs if d != "lost+found"]
        for name in dirs + files:
            path = os.path.join(folder, name)
            rel = os.path.normpath(os.path.join(rel_folder, name))
            st = os.lstat(path)
            if stat.S_ISDIR(st.st_mode):
                tree[rel] = ("dir", stat.S_IMODE(st.st_mode), "")
            elif stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    tree[rel] = ("file", stat.S_IMODE(st.st_mode), hashlib.sha1(f.read()).hexdigest())
            else:
                tree[rel] = ("other", stat.S_IMODE(st.st_mode), "")
    return tree


def describe_difference(got, want):
    lines = []
    for name in sorted(set(got) | set(want)):
        if got.get(name) != want.get(name):
            lines.append("    %s: %s, expected %s" % (name, got.get(name, "missing"), want.get(name, "missing")))
    return "\n".join(lines[:12])


class Checker:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.mnt = os.path.join(work, "mnt")
        os.makedirs(self.mnt, exist_ok=True)
        self.old = tree_of(os.path.join(args.trees, "old"))
        self.new = tree_of(os.path.join(args.trees, "new"))
        self.nowhere = os.path.join(work, "nowhere.ini")
        with open(self.nowhere, "w") as f:
            f.write("[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=http://127.0.0.1:1/\r\nConnectTimeout=5\r\n")
        self.states = 0
        self.outcomes = {"old": 0, "new": 0}
        self.violations = []
        self.recoveries = 0

    def environment(self, home):
        env = {"PATH": "/usr/bin:/bin", "HOME": home, "OLM_UI": "headless", "LANG": "C.UTF-8"}
        for var, sub in (("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"), ("XDG_CONFIG_HOME", "config"),
                         ("XDG_RUNTIME_DIR", "run"), ("OLM_REGISTRY_DIR", "registry")):
            env[var] = os.path.join(home, sub)
            os.makedirs(env[var], mode=0o700, exist_ok=True)
        env["OLM_CLIENTSHELL_LOG"] = os.path.join(home, "clientshell.log")
        return env

    def check(self, image, what):
        """Recovers the state in `image` as the next start would and judges it."""
        self.states += 1
        home = tempfile.mkdtemp(dir=self.work, prefix="home-")
        problems = []
        boot_log = ""
        subprocess.run(["mount", "-t", "ext4", "-o", "loop", image, self.mnt], check=True)
        try:
            client = os.path.join(self.mnt, "client")
            run = subprocess.run([os.path.join(client, "updater"), "/UPDATEMODE", "/INI:" + self.nowhere],
                                 env=self.environment(home), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
            log_folder = os.path.join(home, "data", "ClientUpdater", "ClientLog")
            for name in sorted(os.listdir(log_folder)) if os.path.isdir(log_folder) else []:
                with open(os.path.join(log_folder, name), "rb") as f:
                    boot_log += f.read().decode("utf-8", "replace").replace("\r", "")
            if "Recovering an interrupted update" in boot_log:
                self.recoveries += 1
            got = tree_of(self.mnt)
            staged = [n for n in got if n.endswith(STAGED_SUFFIXES)]
            if staged:
                problems.append("staged files or journal left: " + ", ".join(sorted(staged)[:6]))
            if got == self.old:
                outcome = "old"
            elif got == self.new:
                outcome = "new"
            else:
                outcome = None
                # Told against whichever of the two it is nearer to.
                differs = {name: len(set(got.items()) ^ set(tree.items()))
                           for name, tree in (("old", self.old), ("new", self.new))}
                nearer = min(differs, key=differs.get)
                problems.append("the folder is neither the old nor the new one; against the %s one:\n%s" % (
                    nearer, describe_difference(got, self.old if nearer == "old" else self.new)))
            if outcome:
                self.outcomes[outcome] += 1
        finally:
            self.unmount()
        fsck = subprocess.run(["e2fsck", "-fn", image], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if fsck.returncode != 0:
            problems.append("e2fsck -fn: exit %d\n%s" % (fsck.returncode, fsck.stdout.decode(errors="replace")[-800:]))
        shutil.rmtree(home, ignore_errors=True)
        if problems:
            self.violations.append(what)
            print("VIOLATION at %s (updater exit %d):\n  %s" % (what, run.returncode, "\n  ".join(problems)))
            print("  boot log of the recovery:\n" + "\n".join("    " + l for l in boot_log.splitlines()[-15:]))
            sys.stdout.flush()

    def unmount(self):
        # The client program that the updater started again may still be running
        # from the mounted folder for a moment: the unmount waits for it to end.
        deadline = time.monotonic() + 30
        while subprocess.run(["umount", self.mnt], stderr=subprocess.DEVNULL).returncode != 0:
            if time.monotonic() > deadline:
                subprocess.run(["umount", self.mnt], check=True)
            time.sleep(0.01)


def copy_image(source, target):
    shutil.copyfile(source, target)


def check_run(args):
    log, sector_size, entries = read_log(args.log)
    marks = markers(log, sector_size, entries, args.mark_sector)
    for name in ("start", "end", "unmounted"):
        if name not in marks:
            sys.exit("the record lacks the guest's '%s' marker" % name)
    first, last = marks["start"], marks["unmounted"]
    flushes = [e.index for e in entries if e.is_flush and first <= e.index <= last]
    writes = [e for e in entries[first:last + 1] if e.is_write and e.sector < args.mark_sector]
    print("record: %d entries, %d in the update's window (%d writes, %d flushes)" % (
        len(entries), last - first + 1, len(writes), len(flushes)))

    work = tempfile.mkdtemp(prefix="states-", dir=args.work)
    checker = Checker(args, work)
    # The cache-loss states: after a flush, any subset of the writes up to the next
    # flush reached the disk (a write with FUA always does). The subsets that are a
    # prefix of those writes are prefix states, checked anyway; the others are all
    # taken when they are at most --random-states, else that many at random.
    segments = []
    for n, f in enumerate(flushes):
        end = flushes[n + 1] if n + 1 < len(flushes) else last + 1
        pending = [e.index for e in entries[f + 1:end] if e.is_write and e.sector < args.mark_sector]
        if len(pending) >= 2:
            segments.append((f, pending))
    possible = sum(2 ** len(p) - len(p) - 1 for _, p in segments)
    rng = random.Random(args.seed)
    chosen = set()
    if possible <= args.random_states:
        for f, pending in segments:
            for mask in range(2 ** len(pending)):
                kept = tuple(i for b, i in enumerate(pending) if mask >> b & 1)
                if kept != tuple(pending[:len(kept)]):
                    chosen.add((f, kept))
    else:
        weights = [2 ** len(p) - len(p) - 1 for _, p in segments]
        while len(chosen) < args.random_states:
            f, pending = rng.choices(segments, weights)[0]
            kept = tuple(i for i in pending if rng.random() < 0.5 or entries[i].flags & LOG_FUA)
            if kept != tuple(pending[:len(kept)]):
                chosen.add((f, kept))
    cache_loss = {}
    for f, kept in sorted(chosen):
        cache_loss.setdefault(f, []).append(kept)
    print("cache-loss states: %d possible after %d flushes, %d taken%s" % (
        possible, len(segments), len(chosen), " (all)" if possible <= args.random_states else " at random"))

    prefix = os.path.join(work, "prefix.img")
    scratch = os.path.join(work, "state.img")
    copy_image(args.base, prefix)
    fd = os.open(prefix, os.O_RDWR)
    started = time.monotonic()
    prefix_states = random_states = 0
    try:
        for e in entries[:last + 1]:
            apply(fd, log, sector_size, e)
            if e.index < first or args.max_states and checker.states >= args.max_states:
                continue
            if e.is_write and e.sector < args.mark_sector:
                copy_image(prefix, scratch)
                checker.check(scratch, "prefix of %d entries" % (e.index + 1))
                prefix_states += 1
            for kept in cache_loss.get(e.index, []):
                copy_image(prefix, scratch)
                state_fd = os.open(scratch, os.O_RDWR)
                for i in kept:
                    apply(state_fd, log, sector_size, entries[i])
                os.close(state_fd)
                checker.check(scratch, "flush at entry %d, then of the writes up to the next flush only entries %s" % (
                    e.index + 1, ",".join(str(i + 1) for i in kept) or "none"))
                random_states += 1
            if args.stop_after and len(checker.violations) >= args.stop_after:
                break
    finally:
        os.close(fd)
        shutil.rmtree(work, ignore_errors=True)
    took = time.monotonic() - started
    print("%s: %d crash states (%d prefixes, %d cache-loss) in %.1f s (%.2f s each): %d old, %d new, "
          "%d recoveries, %d violations" % (
              args.name, checker.states, prefix_states, random_states, took, took / max(checker.states, 1),
              checker.outcomes["old"], checker.outcomes["new"], checker.recoveries, len(checker.violations)))
    if args.expect_violation:
        if not checker.violations:
            print("%s: the deliberately broken build was NOT caught" % args.name)
            return 1
        print("%s: the deliberately broken build was caught, as it must be" % args.name)
        return 0
    return 1 if checker.violations else 0


def replay_all(args):
    log, sector_size, entries = read_log(args.log)
    copy_image(args.base, args.out)
    fd = os.open(args.out, os.O_RDWR)
    for e in entries:
        apply(fd, log, sector_size, e)
    os.close(fd)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    trees = sub.add_parser("trees")
    trees.add_argument("out")
    trees.add_argument("--updater", required=True)
    trees.add_argument("--clientshell", required=True)
    trees.add_argument("--port", type=int, required=True)
    replay = sub.add_parser("replay")
    replay.add_argument("base")
    replay.add_argument("log")
    replay.add_argument("out")
    check = sub.add_parser("check")
    check.add_argument("--name", required=True)
    check.add_argument("--base", required=True, help="the client disk before the guest ran")
    check.add_argument("--log", required=True, help="the write record")
    check.add_argument("--trees", required=True, help="the folder 'trees' wrote")
    check.add_argument("--work", help="a folder for the crash images (best in memory)")
    check.add_argument("--mark-sector", type=int, required=True)
    check.add_argument("--random-states", type=int, default=0)
    check.add_argument("--seed", type=int, default=1)
    check.add_argument("--max-states", type=int, default=0)
    check.add_argument("--stop-after", type=int, default=0, help="stop after this many violations")
    check.add_argument("--expect-violation", action="store_true")
    args = parser.parse_args()
    if args.command == "trees":
        return make_trees(args.out, args.updater, args.clientshell, args.port)
    if args.command == "replay":
        return replay_all(args)
    return check_run(args)


if __name__ == "__main__":
    sys.exit(main())
