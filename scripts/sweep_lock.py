# SPDX-License-Identifier: BSD-3-Clause
# The sweep's lock on its output folder, and the record of what a sweep
# started, by which a later sweep tells a sweep that runs from one that was
# killed and the points that one left running (scripts/sweep.py).
#
# OUTDIR/lock is locked whole (flock; on Windows a byte far past its end, so
# that the record stays readable) by the sweep alone: the descriptor is none
# of its children's, so the lock ends with the sweep, however it ends. The file
# holds one line, "pid PID host HOST start TIME token TOKEN", the sweep that
# holds it now or held it last. TOKEN tells a process from a later one of the
# same pid: on Linux the boot and the process's start in clock ticks, on
# Windows its creation time.
#
# A sweep's run folder (OUTDIR/vostrane-sweep-HOST-PID-TIME) holds "running",
# one "PID TOKEN WHAT" line a process it started that may outlive it (a
# point's ngspice, GNU parallel, an srun step): a sweep killed outright leaves
# the folder, and those of its processes that still run are what the next
# sweep names.
import os
import re
import shutil
import socket
import stat
import sys
import threading
import time

WINDOWS = os.name == "nt"
HOST = socket.gethostname().split(".")[0]
_record_lock = threading.Lock()
WINDOWS_LOCK_OFFSET = 1 << 30


def process_token(pid):
    """A word that names the process PID as long as it lives (None if it
    doesn't; "" where the system says only that it lives)."""
    if WINDOWS:
        return _windows_token(pid)
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        if fields[0] in ("Z", "X"):     # ended, not yet reaped
            return None
        with open("/proc/sys/kernel/random/boot_id") as f:
            boot = f.read().strip()[:8]
        return "%s-%s" % (boot, fields[19])
    except FileNotFoundError:
        return None
    except (OSError, IndexError):
        pass
    try:
        os.kill(pid, 0)
        return ""
    except ProcessLookupError:
        return None
    except OSError:
        return ""


def _windows_token(pid):
    import ctypes
    from ctypes import wintypes
    kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    kernel32.OpenProcess.restype = wintypes.HANDLE
    kernel32.OpenProcess.argtypes = [wintypes.DWORD, wintypes.BOOL, wintypes.DWORD]
    kernel32.GetExitCodeProcess.argtypes = [wintypes.HANDLE, ctypes.POINTER(wintypes.DWORD)]
    kernel32.GetProcessTimes.argtypes = [wintypes.HANDLE] + [ctypes.POINTER(wintypes.FILETIME)] * 4
    kernel32.CloseHandle.argtypes = [wintypes.HANDLE]
    PROCESS_QUERY_LIMITED_INFORMATION, STILL_ACTIVE = 0x1000, 259
    handle = kernel32.OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, False, pid)
    if not handle:
        return None
    try:
        code = wintypes.DWORD()
        if not kernel32.GetExitCodeProcess(handle, ctypes.byref(code)) or code.value != STILL_ACTIVE:
            return None
        times = [wintypes.FILETIME() for _ in range(4)]
        if not kernel32.GetProcessTimes(handle, *[ctypes.byref(t) for t in times]):
            return ""
        return str(times[0].dwHighDateTime << 32 | times[0].dwLowDateTime)
    finally:
        kernel32.CloseHandle(handle)


def alive(pid, token):
    """Whether the process that had token ("-": unknown) lives on as pid."""
    now = process_token(pid)
    return now is not None and (now == token or token == "-" or now == "")


def _when(seconds):
    return time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(seconds))


def _lock(f):
    if WINDOWS:
        import msvcrt
        f.seek(WINDOWS_LOCK_OFFSET)
        msvcrt.locking(f.fileno(), msvcrt.LK_NBLCK, 1)
    else:
        import fcntl
        fcntl.flock(f.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)


class Held(Exception):
    """The lock is held: by a sweep that runs (sweep true) or by another process."""

    def __init__(self, sweep, text):
        super().__init__(text)
        self.sweep = sweep


def parse(text):
    words = text.split()
    return dict(zip(words[0::2], words[1::2]))


def take(path):
    """Takes the lock at path and writes this process's record in it; the
    open file, which holds it until this process ends. Raises Held when it is
    taken, naming who has it."""
    f = open(path, "a+b")          # (not inherited by the programs the sweep starts)
    try:
        _lock(f)
    except OSError:
        f.seek(0)
        text = f.read(4096).decode("utf-8", "replace")
        f.close()
        raise Held(*holder(path, parse(text)))
    f.truncate(0)
    me = os.getpid()
    f.write(("pid %d host %s start %s token %s\n" % (
        me, HOST, time.strftime("%Y-%m-%dT%H:%M:%S%z"), process_token(me) or "-")).encode())
    f.flush()
    return f


def open_by(path):
    """The live processes of this machine that have the file at path open
    (Linux; elsewhere none is known)."""
    return list(_holders(path).values())


def holder(path, record):
    """(is it a sweep that runs, who holds the lock) from its record."""
    pid, host, start = record.get("pid", ""), record.get("host", ""), record.get("start", "")
    if pid.isdigit() and host and host != HOST:
        return True, "pid %s on %s, started %s" % (pid, host, start)
    token = record.get("token")
    if pid.isdigit() and token and alive(int(pid), token):
        return True, "pid %s on %s, started %s" % (pid, host, start)
    others = open_by(path)
    ended = "the sweep of pid %s on %s, started %s, has ended" % (pid, host, start) if pid else \
        "it names no sweep"
    return False, "%s is held, but %s: %s holds it" % (
        path, ended, ", ".join(others) if others else "a process this machine can't name")


def start_record(stage):
    """Makes the run folder's record; a descriptor of it, read-only, that the
    processes the sweep starts keep open (on POSIX systems): on Linux a later
    sweep finds them by it, even one that a kill -9 of the sweep left
    unrecorded between its start and its line in the record."""
    path = os.path.join(stage, "running")
    open(path, "a").close()
    if WINDOWS:
        return None
    return os.open(path, os.O_RDONLY)


def record(stage, pid, what):
    """Notes a process that the sweep of the run folder stage has started."""
    token = process_token(pid)
    if token is None:
        return
    with _record_lock, open(os.path.join(stage, "running"), "a", encoding="utf-8") as f:
        f.write("%d %s %s\n" % (pid, token or "-", what))


def run_owner(run):
    """Who ran the run folder named HOST-PID-TIME."""
    try:
        host, pid, when = run.rsplit("-", 2)
        return "pid %s on %s, started %s" % (pid, host, _when(int(when)))
    except ValueError:
        return run


def still_running(folder):
    """[(pid or None, what it is)] of the processes of a run folder that still run."""
    try:
        host = os.path.basename(folder).split("-", 2)[2].rsplit("-", 2)[0]
        with open(os.path.join(folder, "running"), encoding="utf-8") as f:
            lines = [line.split(" ", 2) for line in f.read().splitlines() if line.strip()]
    except (OSError, IndexError):
        return []
    # what the record names, in the order it started them, then what else keeps the record open
    found = []
    holders = _holders(os.path.join(folder, "running")) if host == HOST else {}
    for pid, token, what in (line for line in lines if len(line) == 3 and line[0].isdigit()):
        if host != HOST:
            found.append((None, "%s (pid %s on %s, which this machine can't see: if it has ended, remove %s)" % (
                what, pid, host, folder)))
        elif int(pid) in holders or alive(int(pid), token):
            holders.pop(int(pid), None)
            found.append((int(pid), "%s (pid %s)" % (what, pid)))
    return found + sorted(holders.items())


def _holders(path):
    """{pid: what it is} of this machine's processes that have path open
    (Linux; elsewhere none is known)."""
    found = {}
    target = os.path.realpath(path)
    for pid in (p for p in _pids() if int(p) != os.getpid()):
        try:
            if any(os.readlink("/proc/%s/fd/%s" % (pid, fd)) == target for fd in os.listdir("/proc/%s/fd" % pid)):
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    command = f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
                where = os.readlink("/proc/%s/cwd" % pid)
                # a point's own process runs in its folder; an srun that starts one names it
                point = re.match(r".*[/\\]points[/\\]([0-9]+)$", where) or \
                    re.search(r"sweep_point\.py ([0-9]+) ", command + " ")
                program = os.path.basename(command.split(" ")[0])
                found[int(pid)] = "point %d's %s (pid %s)" % (int(point.group(1)), program, pid) if point else \
                    "%s in %s (pid %s)" % (command[:60], where, pid)
        except OSError:
            pass
    return found


def _pids():
    try:
        return [p for p in os.listdir("/proc") if p.isdigit()]
    except OSError:
        return []


def remove_tree(folder):
    """Removes a folder whole, read-only files too (Windows refuses those)."""
    def again(func, path, _):
        os.chmod(path, stat.S_IWRITE | stat.S_IREAD)
        func(path)
    if os.path.islink(folder):
        os.unlink(folder)
    elif os.path.isdir(folder):
        shutil.rmtree(folder, onerror=again)


if __name__ == "__main__":
    sys.exit("sweep_lock.py is a part of sweep.py")
