# SPDX-License-Identifier: BSD-3-Clause
"""The sweep on other machines: an ssh server of the test's own on 127.0.0.1
(a host key and a login key made for the test, nothing else accepted), and the
sweep through it with GNU parallel's --sshlogin and --sshloginfile: the files
go out, every point runs over ssh, its folder comes back, the remote folder is
removed, and the figures are those of the same points run here; a point
whose ngspice is killed over there is reported, and -c runs it alone again
through ssh; a sweep killed outright leaves parallel running, which -c names,
and once it has ended -c keeps what it brought back."""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

from helpers import (BUILD, ROOT, Failure, Skip, check, ended, folder, held_ngspice, main, ngspice_in, outcomes,
                     read_csv, row_times, run, wait_for_end)

SWEEP = [sys.executable, os.path.join(ROOT, "scripts", "sweep.py")]
TONE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tone_and_noise.cir")
SSHD = "/usr/sbin/sshd"
LOGIN = "sweep-loopback"
POINTS = ["-p", "seed=1,2", "-p", "level=-30,-20,-10"]
ARGS = ["-r", "out.raw", "-a", "-r 4 -F 0.5", "-b", BUILD, TONE]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_sshd(where, held):
    """sshd on 127.0.0.1, its logins' PATH with the folder held first, and an
    ssh client configuration for LOGIN; (process, ssh command, log file)."""
    in_ci = os.environ.get("CI") == "true"
    if not os.path.exists(SSHD) or not shutil.which("rsync"):
        if in_ci:
            raise Failure("no %s or rsync: scripts/setup.sh installs them" % SSHD)
        raise Skip("no %s or rsync here (scripts/setup.sh installs openssh-server and rsync)" % SSHD)
    if not os.path.isdir("/run/sshd"):
        if os.geteuid() != 0:
            raise Skip("sshd needs /run/sshd, which only root can make")
        os.makedirs("/run/sshd", mode=0o755)
    for key in ("host_key", "login_key"):
        run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", os.path.join(where, key)])
    shutil.copy(os.path.join(where, "login_key.pub"), os.path.join(where, "authorized_keys"))
    os.chmod(os.path.join(where, "authorized_keys"), 0o600)
    port = free_port()
    config = os.path.join(where, "sshd_config")
    log = os.path.join(where, "sshd.log")
    with open(config, "w") as f:
        f.write("ListenAddress 127.0.0.1\nPort %d\nHostKey %s\nAuthorizedKeysFile %s\nPidFile %s\n"
                "PasswordAuthentication no\nKbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
                "PermitRootLogin prohibit-password\nStrictModes no\nUsePAM no\nMaxStartups 100\nMaxSessions 100\n"
                "SetEnv PATH=%s:/usr/local/bin:/usr/bin:/bin\n"
                % (port, os.path.join(where, "host_key"), os.path.join(where, "authorized_keys"),
                   os.path.join(where, "sshd.pid"), held))
    client = os.path.join(where, "ssh_config")
    with open(client, "w") as f:
        f.write("Host %s\n  HostName 127.0.0.1\n  Port %d\n  User %s\n  IdentityFile %s\n  IdentitiesOnly yes\n"
                "  StrictHostKeyChecking no\n  UserKnownHostsFile /dev/null\n  LogLevel ERROR\n  BatchMode yes\n"
                % (LOGIN, port, run(["id", "-un"]).stdout.strip(), os.path.join(where, "login_key")))
    # -D: in the foreground, a child of the test, which ends it by its pid
    sshd = subprocess.Popen([SSHD, "-D", "-f", config, "-E", log])
    ssh = "ssh -F %s" % client
    for _ in range(50):
        p = subprocess.run(ssh.split() + [LOGIN, "echo", "ok"], capture_output=True, text=True)
        if p.stdout.strip() == "ok":
            return sshd, ssh, log
        time.sleep(0.1)
    sshd.send_signal(signal.SIGTERM)
    raise Failure("sshd on port %d does not answer: %s" % (port, p.stderr))


SWEEPS = []   # the process ids of the test's sweeps: their run folders are vostrane-sweep-HOST-PID-TIME


def sweep_run(command):
    """Runs a sweep as run() does, keeping its process id."""
    p = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    SWEEPS.append(p.pid)
    out, err = p.communicate()
    if p.returncode != 0:
        raise Failure("%s exited %d:\n%s%s" % (" ".join(command), p.returncode, out[-2000:], err[-3000:]))
    return subprocess.CompletedProcess(command, p.returncode, out, err)


def left_behind(home):
    """The run folders of the test's sweeps still in home (other sweeps on
    this machine, of other users of the same login, may come and go)."""
    return sorted(d for d in os.listdir(home)
                  if d.startswith("vostrane-sweep-") and d.split("-")[-2] in {str(p) for p in SWEEPS})


def figures_by_point(out):
    return {(r["seed"], r["level"]): {k: v for k, v in r.items() if k not in ("host", "seconds")}
            for r in read_csv(os.path.join(out, "figures.csv"))}


def test():
    where = folder("ssh")
    # the logins' ngspice, which holds point 4 while the test wants it to run
    held = held_ngspice("004", hold=False)
    sshd, ssh, log = start_sshd(where, held)
    home = os.path.expanduser("~")
    try:
        local = folder("local")
        run(SWEEP + POINTS + ARGS + [local])
        expected = figures_by_point(local)

        # Every point through ssh.
        remote = folder("remote")
        p = sweep_run(SWEEP + ["-S", LOGIN, "-s", ssh, "-j", "3"] + POINTS + ARGS + [remote])
        print(p.stdout)
        rows = read_csv(os.path.join(remote, "figures.csv"))
        check(len(rows) == 6 and all(r["host"] == LOGIN for r in rows),
              "points ran on %r" % [r["host"] for r in rows])
        check(figures_by_point(remote) == expected, "the figures through ssh differ from this machine's")
        for i in range(1, 7):
            point = os.path.join(remote, "points", "%03d" % i)
            for name in ("point.cir", "ngspice.log", "out.raw", "figures.csv"):
                check(os.path.isfile(os.path.join(point, name)), "point %d came back without %s" % (i, name))
        with open(log) as f:
            accepted = f.read().count("Accepted publickey")
        check(accepted >= 6, "sshd accepted %d logins for 6 points" % accepted)

        # A login file with this machine in it too: both take points.
        logins = os.path.join(where, "logins")
        with open(logins, "w") as f:
            f.write("# the test's ssh server, and this machine\n%s\n:\n" % LOGIN)
        mixed = folder("mixed")
        sweep_run(SWEEP + ["-F", logins, "-s", ssh, "-j", "2"] + POINTS + ARGS + [mixed])
        rows = read_csv(os.path.join(mixed, "figures.csv"))
        check({r["host"] for r in rows} == {LOGIN, ":"}, "points ran on %r" % {r["host"] for r in rows})
        check(figures_by_point(mixed) == expected, "the figures of the mixed run differ from this machine's")

        # Point 4's ngspice killed over there (where it waits, held, until
        # then): its folder comes back with the reason, and -c runs it alone
        # through ssh.
        lost = folder("lost")
        command = SWEEP + ["-S", LOGIN, "-s", ssh, "-j", "2"] + POINTS + ARGS + [lost]
        open(os.path.join(held, "hold"), "w").close()
        sweep = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        SWEEPS.append(sweep.pid)
        # (this sweep's run folder, by its process id: other sweeps may run there too)
        pid = ngspice_in(os.path.join(home, "vostrane-sweep-*-%d-*" % sweep.pid, "points", "004"))
        check(pid is not None, "point 4's ngspice never ran over ssh")
        os.kill(pid, signal.SIGKILL)
        os.remove(os.path.join(held, "hold"))
        _, err = sweep.communicate(timeout=120)
        check(sweep.returncode == 1 and outcomes(lost) == [("4", "failed", "ngspice was killed by signal 9 (KILL)")],
              "point 4 killed over ssh: status %d, %r, %r" % (sweep.returncode, outcomes(lost), err))
        check(os.path.isfile(os.path.join(lost, "points", "004", "failed")), "point 4's folder did not come back")
        check({k: v for k, v in expected.items() if k != ("2", "-30")} == figures_by_point(lost),
              "the CSV without point 4 differs from this machine's")
        kept = row_times(lost)
        p = sweep_run(command[:2] + ["-c"] + command[2:])
        check("1 of the 6 points (the others have their figures)" in p.stdout and figures_by_point(lost) == expected
              and outcomes(lost) == [], "resumed through ssh: %r, %r" % (p.stdout, outcomes(lost)))
        check(all(row_times(lost)[f] == t for f, t in kept.items()), "the resumed sweep ran points that had figures")

        # The sweep killed outright while point 1's ngspice runs over there
        # (held): -c names GNU parallel, which the kill left running, by its
        # pid; once parallel has ended, -c keeps what it brought back.
        killed = folder("killed")
        two = ["-p", "seed=1", "-p", "level=-30,-20"]
        command = SWEEP + ["-S", LOGIN, "-s", ssh, "-j", "1"] + two + ARGS + [killed]
        sweep = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        SWEEPS.append(sweep.pid)
        pid = ngspice_in(os.path.join(home, "vostrane-sweep-*-%d-*" % sweep.pid, "points", "001"))
        check(pid is not None, "point 1's ngspice never ran over ssh")
        os.kill(pid, signal.SIGSTOP)
        sweep.kill()
        sweep.wait()
        try:
            p = run(command[:2] + ["-c"] + command[2:], may_fail=True)
            m = re.search(r"the sweep killed in \S+ \(pid %d on .*\) left running: GNU parallel, which runs "
                          r"its points \(pid (\d+)\)" % sweep.pid, p.stderr)
            check(p.returncode == 2 and "another sweep" not in p.stderr and m and
                  not ended(int(m.group(1))), "-c while parallel of a killed sweep runs: %d, %r"
                  % (p.returncode, p.stderr))
        finally:
            os.kill(pid, signal.SIGCONT)
        print(p.stderr)
        wait_for_end(int(m.group(1)))
        p = sweep_run(command[:2] + ["-c"] + command[2:])
        check("every one of the 2 points of %s has its figures: nothing to run" % killed in p.stdout and
              figures_by_point(killed) == {k: v for k, v in expected.items() if k[0] == "1" and k[1] != "-10"},
              "resumed after parallel of the killed sweep ended: %r" % p.stdout)
        check(not [d for d in os.listdir(killed) if d.startswith("vostrane-sweep-")],
              "the killed sweep's run folder is still in %s" % killed)

        check(left_behind(home) == [], "the sweeps left %r in %s" % (left_behind(home), home))
        print("6 points through ssh on 127.0.0.1 (%d logins), then on it and on this machine: the figures of a run here"
              % accepted)
    finally:
        sshd.send_signal(signal.SIGTERM)
        sshd.wait(timeout=10)


main(test)
