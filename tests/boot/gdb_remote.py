"""A minimal client of QEMU's debugging stub (the GDB remote serial protocol), for stopping a guest at one
address and reading its registers and memory there.

    stub = GdbRemote("/tmp/x/gdb.sock", deadline)   # QEMU started with -gdb unix:PATH,server=on,wait=off -S
    stub.set_breakpoint(0x1800000)
    stub.resume(); stub.wait_stop(deadline)
    regs = stub.registers()                           # eax ... gs (32-bit guest)
    block = stub.read_memory(regs["esi"], 4096)
    stub.monitor("info registers")                   # the QEMU monitor's text
    stub.detach()                                     # the guest runs on
"""
import socket
import time

REGISTER_NAMES = ["eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi", "eip", "eflags",
                  "cs", "ss", "ds", "es", "fs", "gs"]


class GdbError(Exception):
    pass


class GdbRemote:
    def __init__(self, path, deadline):
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise GdbError("the debugging stub's socket never appeared")
                time.sleep(0.02)
        self.sock.settimeout(10)
        self.buf = b""
        self.command("?")

    def _read_byte(self):
        while not self.buf:
            data = self.sock.recv(65536)
            if not data:
                raise GdbError("the debugging stub closed the connection")
            self.buf += data
        b, self.buf = self.buf[:1], self.buf[1:]
        return b

    def _send(self, payload):
        data = payload.encode("latin-1")
        packet = b"$" + data + b"#" + b"%02x" % (sum(data) & 0xff)
        for _ in range(3):
            self.sock.sendall(packet)
            ack = self._read_byte()
            while ack not in (b"+", b"-"):
                ack = self._read_byte()
            if ack == b"+":
                return
        raise GdbError("the debugging stub refused packet %r" % payload)

    def _receive(self):
        while self._read_byte() != b"$":
            pass
        data = bytearray()
        while True:
            b = self._read_byte()
            if b == b"#":
                break
            data += b
        self._read_byte()
        self._read_byte()
        self.sock.sendall(b"+")
        return data.decode("latin-1")

    def command(self, payload):
        self._send(payload)
        return self._receive()

    def set_breakpoint(self, address):
        if self.command("Z0,%x,1" % address) != "OK":
            raise GdbError("breakpoint at %#x refused" % address)

    def clear_breakpoint(self, address):
        self.command("z0,%x,1" % address)

    def resume(self):
        self._send("c")

    def step(self, deadline):
        """Executes one instruction (so that a breakpoint at the same address can be hit again later)."""
        self._send("s")
        return self.wait_stop(deadline)

    def wait_stop(self, deadline):
        """Waits for the stop reply after resume(); returns it."""
        while True:
            self.sock.settimeout(max(0.1, deadline - time.monotonic()))
            try:
                reply = self._receive()
            except socket.timeout:
                raise GdbError("the guest never reached the breakpoint")
            finally:
                self.sock.settimeout(10)
            if reply[:1] in ("T", "S"):
                return reply
            if reply[:1] in ("W", "X"):
                raise GdbError("the guest ended before the breakpoint (%s)" % reply)

    def registers(self):
        hexdata = self.command("g")
        regs = {}
        for i, name in enumerate(REGISTER_NAMES):
            regs[name] = int.from_bytes(bytes.fromhex(hexdata[8 * i:8 * i + 8]), "little")
        return regs

    def read_memory(self, address, size):
        out = bytearray()
        while len(out) < size:
            n = min(0x400, size - len(out))
            reply = self.command("m%x,%x" % (address + len(out), n))
            if reply.startswith("E") and len(reply) == 3:
                raise GdbError("memory at %#x unreadable" % (address + len(out)))
            out += bytes.fromhex(reply)
        return bytes(out)

    def monitor(self, line):
        self._send("qRcmd," + line.encode().hex())
        text = []
        while True:
            reply = self._receive()
            if reply.startswith("O") and reply != "OK":
                text.append(bytes.fromhex(reply[1:]).decode(errors="replace"))
            else:
                return "".join(text)

    def detach(self):
        try:
            self._send("D")
            self._receive()
        except (GdbError, OSError):
            pass
        self.sock.close()
