#!/usr/bin/env python3
"""kavrel.exe under Wine beside the Linux build: start-up time and CPU per alert.

Usage: bench/wine_compare.py LINUX_KAVREL WINDOWS_EXE KAVREL_FEED SAMPLE_FILE [ALERTS] [ROUNDS] [REDRAW]

REDRAW is display.redraw for the CPU runs: "full" (the default) or "changes".

Each program runs on a pseudo-terminal of its own, writing through a pipe that
is drained.
Start-up: from the start of the process until the table's title is on the
screen (a WebSocket URL on a closed port, so nothing else happens), then q.
CPU per alert: kavrel-feed sends ALERTS messages of the sample file (looped) as
fast as it can; the program's CPU time (and, under Wine, the wineserver's) from
start to exit, less that of a run of the same length that receives nothing, over
ALERTS. Figures are for information: Wine is not Windows.
"""
import os
import pty
import select
import statistics
import subprocess
import sys
import tempfile
import time

TICKS = os.sysconf("SC_CLK_TCK")


def wineserver_cpu():
    """CPU seconds of every wineserver of this user (0 without one)."""
    total = 0.0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/comm") as comm:
                if comm.read().strip() != "wineserver":
                    continue
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / TICKS
        except OSError:
            continue
    return total


class Run:
    """One program on a pseudo-terminal, its output drained into `seen`."""

    def __init__(self, argv):
        self.started = time.monotonic()
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execvp(argv[0], argv)
        self.seen = b""

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while (left := end - time.monotonic()) > 0:
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.fd, 65536)
                except OSError:
                    return
                self.seen = (self.seen + chunk)[-4096:]
                yield

    def wait_for(self, text, seconds):
        for _ in self.pump(seconds):
            if text in self.seen:
                return time.monotonic() - self.started
        raise RuntimeError(f"{text!r} did not show")

    def quit(self):
        os.write(self.fd, b"q")
        for _ in self.pump(30):
            pass
        _, status, usage = os.wait4(self.pid, 0)
        os.close(self.fd)
        if status != 0:
            raise RuntimeError(f"exit status {status}")
        return usage.ru_utime + usage.ru_stime


def command(program, config):
    argv = (["wine", program] if program.endswith(".exe") else [program]) + ["--config", config]
    # Wine's console redraws escape sequences as text of its own; through a pipe the
    # bytes reach the terminal as a Windows console with virtual-terminal processing
    # takes them (the keys still come from the console). Both builds go that way.
    return ["/bin/bash", "-c", '"$@" | cat', "run"] + argv


def start_up(program, work):
    config = os.path.join(work, "closed.toml")
    with open(config, "w") as file:
        file.write('[agent]\n[connection]\nwebsocket_url = "ws://127.0.0.1:1/api/ws/alerts"\n[display]\n')
    run = Run(command(program, config))
    seconds = run.wait_for(b"ALERTS", 60)
    run.quit()
    return seconds


def cpu_of_run(program, feed, sample, alerts, seconds, work, redraw):
    server = subprocess.Popen([feed, "--port", "0", "--replay", sample, "--loop", "--rate", "0",
                               "--count", str(alerts), "--log", os.path.join(work, "feed.log")],
                              stdout=subprocess.PIPE, text=True)
    address = server.stdout.readline().split()[-1]
    config = os.path.join(work, "feed.toml")
    with open(config, "w") as file:
        file.write(f'[agent]\n[connection]\nwebsocket_url = "ws://{address}/api/ws/alerts"\n'
                   f'[display]\ndisplay_mode = "compact"\ndisplay_lines = 10\nredraw = "{redraw}"\n')
    before = wineserver_cpu()
    run = Run(command(program, config))
    for _ in run.pump(seconds):
        pass
    cpu = run.quit() + wineserver_cpu() - before
    server.terminate()
    server.wait()
    return cpu


def main():
    linux, windows, feed, sample = sys.argv[1:5]
    alerts = int(sys.argv[5]) if len(sys.argv) > 5 else 20000
    rounds = int(sys.argv[6]) if len(sys.argv) > 6 else 3
    redraw = sys.argv[7] if len(sys.argv) > 7 else "full"
    with tempfile.TemporaryDirectory() as work:
        for name, program in (("Linux", linux), ("Wine", windows)):
            starts = [start_up(program, work) for _ in range(rounds)]
            # Long enough for the burst to drain on this machine, the same for both runs.
            per_alert = []
            for _ in range(rounds):
                busy = cpu_of_run(program, feed, sample, alerts, 15, work, redraw)
                idle = cpu_of_run(program, feed, sample, 0, 15, work, redraw)
                per_alert.append((busy - idle) / alerts * 1e6)
            print(f"{name}, redraw = {redraw}: start-up {min(starts):.2f}-{max(starts):.2f} s (median {statistics.median(starts):.2f}); "
                  f"CPU per alert {min(per_alert):.1f}-{max(per_alert):.1f} us "
                  f"(median {statistics.median(per_alert):.1f})", flush=True)


if __name__ == "__main__":
    main()
