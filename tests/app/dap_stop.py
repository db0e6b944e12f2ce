#!/usr/bin/env python3
"""Holds the simulator at a breakpoint for the ending test: connects to the
debug port, launches the game, sets one breakpoint, waits for the stop and
prints "stopped", then keeps the connection open until the simulator ends it.
Every wait is bounded. Arguments: port, game bundle, source folder, line."""
import json
import socket
import sys
import time

port, game, source, line = int(sys.argv[1]), sys.argv[2], sys.argv[3].rstrip("/") + "/", int(sys.argv[4])
deadline = time.monotonic() + 60
while True:
    try:
        conn = socket.create_connection(("127.0.0.1", port), timeout=60)
        break
    except OSError:
        if time.monotonic() > deadline:
            sys.exit("no debug port")
        time.sleep(0.1)
seq = 0
buffer = b""


def send(command, arguments):
    global seq
    seq += 1
    body = json.dumps({"seq": seq, "type": "request", "command": command, "arguments": arguments}).encode()
    conn.sendall(b"Content-Length: %d\r\n\r\n" % len(body) + body)


def message():
    """The next message, or None when the simulator closed the connection."""
    global buffer
    while b"\r\n\r\n" not in buffer:
        data = conn.recv(65536)
        if not data:
            return None
        buffer += data
    head, buffer = buffer.split(b"\r\n\r\n", 1)
    length = next(int(h.split(b":")[1]) for h in head.split(b"\r\n") if h.lower().startswith(b"content-length:"))
    while len(buffer) < length:
        data = conn.recv(65536)
        if not data:
            return None
        buffer += data
    body, buffer = buffer[:length], buffer[length:]
    return json.loads(body)


def wait_event(name):
    while True:
        m = message()
        if m is None:
            sys.exit("connection closed before the %s event" % name)
        if m.get("type") == "event" and m.get("event") == name:
            return m


send("initialize", {"adapterID": "vantorix", "linesStartAt1": True})
send("launch", {"gamePath": game, "sourcePath": source, "sdkPath": ""})
wait_event("initialized")
send("setBreakpoints", {"source": {"path": source + "main.lua"}, "breakpoints": [{"line": line}]})
send("configurationDone", {})
wait_event("stopped")
print("stopped", flush=True)
while message() is not None:
    pass
print("closed", flush=True)
