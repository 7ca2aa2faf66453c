"""A minimal QMP client for the boots that read the machine itself (registers, memory, the VGA text screen)
through QEMU's monitor on a unix socket."""
import json
import socket
import time

COLUMNS, ROWS = 80, 25
VGA_TEXT = 0xb8000


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


class Monitor:
    """QMP commands and the human monitor through one unix socket."""

    def __init__(self, path, deadline):
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                if time.time() > deadline:
                    raise Failure("QEMU monitor socket never appeared")
                time.sleep(0.02)
        self.buf = b""
        self._reply()  # greeting
        self.command("qmp_capabilities")

    def _reply(self):
        while True:
            while b"\n" not in self.buf:
                data = self.sock.recv(65536)
                if not data:
                    raise Failure("QEMU monitor closed")
                self.buf += data
            line, self.buf = self.buf.split(b"\n", 1)
            msg = json.loads(line)
            if "event" in msg:
                continue
            return msg

    def command(self, name, **args):
        self.sock.sendall(json.dumps({"execute": name, "arguments": args}).encode() + b"\n")
        msg = self._reply()
        if "error" in msg and name != "qmp_capabilities":
            raise Failure(f"monitor command {name}: {msg['error']}")
        return msg.get("return")

    def human(self, line):
        return self.command("human-monitor-command", **{"command-line": line})

    def read_memory(self, address, size, scratch):
        self.command("pmemsave", val=address, size=size, filename=scratch)
        with open(scratch, "rb") as f:
            return f.read()

    def text_screen(self, scratch):
        """The rows of the VGA text screen at 0xb8000 (see screen_rows)."""
        return screen_rows(self.read_memory(VGA_TEXT, COLUMNS * ROWS * 2, scratch))


def screen_rows(memory):
    """The characters of an 80x25 VGA text screen, one string per row, trailing blanks dropped."""
    return ["".join(chr(memory[2 * (r * COLUMNS + c)]) for c in range(COLUMNS)).rstrip(" \0")
            for r in range(ROWS)]
