#!/usr/bin/env python3
"""A branch's request over TLS while the TLS port is flooded with silent peers.

Usage: tls-flood.py PORT [--silent N] [--rate R] [--tries T] [--rounds K] -- COMMAND...

Runs COMMAND (a branch's request, e.g. rmo --tls ... info SysType) TRIES
times on a quiet port, then again while N peers that say nothing are
connected to 127.0.0.1:PORT from 127.0.0.2, 127.0.0.3, ... (20 from each) and
R new silent connections a second arrive from 127.0.0.200; K rounds of both,
in turns, so that a passing disturbance of the machine does not decide the
figure. With 50 tries the 99th percentile is the slowest but one: each
round's is taken, and the median of the rounds' is printed. One line:
quiet_p99_ms=.. flood_p99_ms=.. quiet_rounds=a,b,c flood_rounds=a,b,c
silent_open=.. flood_connections=..
Everything stays on 127.0.0.0/8; each flood ends with its round.
"""
import argparse
import resource
import selectors
import socket
import statistics
import subprocess
import sys
import threading
import time


def connect_from(source, port):
    peer = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    peer.setblocking(False)
    peer.bind((source, 0))
    try:
        peer.connect(("127.0.0.1", port))
    except BlockingIOError:
        pass
    return peer


def p99_ms(command, tries):
    """The 99th percentile of tries runs of command, in ms (nearest rank)."""
    times = []
    for _ in range(tries):
        started = time.monotonic()
        done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
        times.append((time.monotonic() - started) * 1000)
        if done.returncode != 0:
            sys.exit("tls-flood.py: the branch's request failed: " + done.stderr.decode(errors="replace"))
    times.sort()
    return times[min(len(times) - 1, (len(times) * 99 + 99) // 100 - 1)]


class Flood:
    """Silent peers held open, and new ones arriving at a steady rate; a peer
    the server closes is closed here too, so descriptors do not run out."""

    def __init__(self, port, silent, rate):
        self.port = port
        self.rate = rate
        self.selector = selectors.DefaultSelector()
        self.stopping = threading.Event()
        self.lock = threading.Lock()
        self.opened = 0
        for i in range(silent):
            self.add(connect_from("127.0.0.%d" % (2 + i // 20), port))
        self.threads = [threading.Thread(target=self.arrive), threading.Thread(target=self.reap)]

    def add(self, peer):
        with self.lock:
            self.selector.register(peer, selectors.EVENT_READ)
            self.opened += 1

    def open_count(self):
        with self.lock:
            return len(self.selector.get_map())

    def arrive(self):
        interval = 1.0 / self.rate
        next_at = time.monotonic()
        while not self.stopping.is_set():
            try:
                self.add(connect_from("127.0.0.200", self.port))
            except OSError:
                pass
            next_at += interval
            self.stopping.wait(max(0.0, next_at - time.monotonic()))

    def reap(self):
        while not self.stopping.is_set():
            with self.lock:
                ready = self.selector.select(timeout=0) if self.selector.get_map() else []
                for key, _ in ready:
                    self.selector.unregister(key.fileobj)
                    key.fileobj.close()
            self.stopping.wait(0.01)

    def start(self):
        for thread in self.threads:
            thread.start()

    def stop(self):
        self.stopping.set()
        for thread in self.threads:
            thread.join()
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()
        self.selector.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("--silent", type=int, default=600)
    parser.add_argument("--rate", type=float, default=200)
    parser.add_argument("--tries", type=int, default=50)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("command", nargs="+")
    options = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    quiet = []
    flooded = []
    for _ in range(options.rounds):
        quiet.append(p99_ms(options.command, options.tries))
        flood = Flood(options.port, options.silent, options.rate)
        flood.start()
        time.sleep(1)  # the flood is under way before the branch asks
        try:
            flooded.append(p99_ms(options.command, options.tries))
            still_open = flood.open_count()
        finally:
            flood.stop()
        # The server drops the silent peers' unfinished handshakes as they
        # close here; the next quiet round starts after that.
        time.sleep(1)
    rounds = lambda times: ",".join("%.1f" % t for t in times)
    print("quiet_p99_ms=%.1f flood_p99_ms=%.1f quiet_rounds=%s flood_rounds=%s silent_open=%d flood_connections=%d"
          % (statistics.median(quiet), statistics.median(flooded), rounds(quiet), rounds(flooded), still_open,
             flood.opened))


if __name__ == "__main__":
    main()
