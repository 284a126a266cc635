#!/usr/bin/env python3
"""Hostile peers against hubsvc's HTTP side, on 127.0.0.x only.

Usage: http-hostile.py PORT PID [TOKEN]

Prints one line each:
  healthz_ms_p99=N quiet_ms_p99=N  /healthz latency (p99 of 50 tries) while
                                   100 peers drip a header line every 2 s
                                   from 127.0.0.2..127.0.0.5, and without them
  rss_growth_kb=N                  the server's VmRSS growth after 4 peers
                                   each tried to send 16 MiB of header lines
Every socket is closed before it ends; a server that stands up to them
takes a few seconds, one that does not about two minutes at most.
"""
import socket
import sys
import threading
import time

TRIES = 50
DRIPPERS = 100
DRIP_SOURCES = ["127.0.0.%d" % n for n in range(2, 6)]
DRIP_PERIOD_S = 2.0
FLOOD_PEERS = 4
FLOOD_BYTES = 16 << 20
FLOOD_LIMIT_S = 60.0
ANSWER_LIMIT_S = 5.0


def connect(port, source="127.0.0.1", timeout=ANSWER_LIMIT_S):
    peer = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    peer.settimeout(timeout)
    peer.bind((source, 0))
    peer.connect(("127.0.0.1", port))
    return peer


def healthz_ms(port, token):
    """One /healthz on a connection of its own, in ms to its whole answer
    (ANSWER_LIMIT_S when none came)."""
    request = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
    if token:
        request += "Authorization: Bearer %s\r\n" % token
    started = time.monotonic()
    try:
        with connect(port) as peer:
            peer.sendall((request + "\r\n").encode())
            while peer.recv(65536):
                pass
    except OSError:
        return ANSWER_LIMIT_S * 1000
    return (time.monotonic() - started) * 1000


def p99(port, token):
    """With 50 tries the p99 is the slowest: one try without an answer ends
    the measurement at ANSWER_LIMIT_S."""
    times = []
    for _ in range(TRIES):
        times.append(healthz_ms(port, token))
        if times[-1] >= ANSWER_LIMIT_S * 1000:
            break
    times.sort()
    return times[min(len(times) - 1, (TRIES * 99 + 99) // 100 - 1)]


def resident_kb(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS for %d" % pid)


def drippers_connected(port):
    peers = []
    for i in range(DRIPPERS):
        try:
            peer = connect(port, DRIP_SOURCES[i % len(DRIP_SOURCES)])
            peer.sendall(b"GET /healthz HTTP/1.1\r\n")
            peers.append(peer)
        except OSError:
            pass  # refused at once: it holds nothing
    return peers


def drip(peers, stop):
    while not stop.wait(DRIP_PERIOD_S):
        for peer in peers:
            try:
                peer.send(b"X-Drip: 1\r\n")
            except OSError:
                pass


def flood(port, finished):
    """Header lines until the server answers or ends the connection, or
    FLOOD_BYTES went."""
    lines = b"a:b\r\n" * 13108
    deadline = time.monotonic() + FLOOD_LIMIT_S
    try:
        flood_one(port, lines, deadline)
    finally:
        finished.release()


def flood_one(port, lines, deadline):
    try:
        with connect(port) as peer:
            peer.sendall(b"GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            sent = 0
            while sent < FLOOD_BYTES and time.monotonic() < deadline:
                peer.sendall(lines)
                sent += len(lines)
                peer.setblocking(False)
                try:
                    if peer.recv(4096) is not None:
                        break  # an answer or the end
                except BlockingIOError:
                    pass
                finally:
                    peer.settimeout(ANSWER_LIMIT_S)
    except OSError:
        pass  # ended by the server


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    port, pid = int(sys.argv[1]), int(sys.argv[2])
    token = sys.argv[3] if len(sys.argv) == 4 else ""

    quiet = p99(port, token)
    peers = drippers_connected(port)
    stop = threading.Event()
    dripper = threading.Thread(target=drip, args=(peers, stop))
    dripper.start()
    try:
        loaded = p99(port, token)
    finally:
        stop.set()
        dripper.join()
        for peer in peers:
            peer.close()
    print("healthz_ms_p99=%.1f quiet_ms_p99=%.1f" % (loaded, quiet))

    before = resident_kb(pid)
    finished = threading.Semaphore(0)
    for _ in range(FLOOD_PEERS):
        threading.Thread(target=flood, args=(port, finished), daemon=True).start()
    for _ in range(FLOOD_PEERS):
        finished.acquire()
    time.sleep(0.5)  # the server's side of the connections ends too
    print("rss_growth_kb=%d" % (resident_kb(pid) - before))


if __name__ == "__main__":
    main()
