#!/usr/bin/env python3
"""A real SMTP peer for the tests, on 127.0.0.1 and a free port.

Prints "PORT <n>" once it listens and runs until its standard input closes (so it
ends with the test process that started it) or it gets SIGTERM. Options: --refuse
ADDRESS=REPLY answers RCPT for that address with REPLY; --user with --password-file
requires AUTH; --starttls with --cert and --key requires STARTTLS.

Every accepted message becomes a folder NNNN in --store (renamed into place only
when complete) holding:
  sender, recipients (one a line), login (the authenticated user or empty),
  data (the raw message as received), defects (what the mail parser found wrong),
  headers ("Name: value" a line, values decoded and unfolded),
  parts/N.type, parts/N.name, parts/N.data (each leaf part, payload decoded).
"""
import argparse
import asyncio
import email
import email.policy
import os
import signal
import socket
import ssl
import sys
import threading

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def write(folder, name, data):
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogateescape")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def one_line(text):
    return " ".join(str(text).splitlines())


class Store:
    def __init__(self, folder, refused):
        self.folder = folder
        self.refused = refused
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        reply = self.refused.get(address.lower())
        if reply:
            return reply
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        name = "%04d" % self.count
        tmp = os.path.join(self.folder, name + ".tmp")
        os.mkdir(tmp)
        raw = envelope.original_content
        write(tmp, "sender", envelope.mail_from or "")
        write(tmp, "recipients", "".join(r + "\n" for r in envelope.rcpt_tos))
        write(tmp, "login", (session.auth_data or "") if session.authenticated else "")
        write(tmp, "data", raw)
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        defects = [one_line(d) for d in msg.defects]
        write(tmp, "headers", "".join("%s: %s\n" % (k, one_line(v)) for k, v in msg.items()))
        parts = os.path.join(tmp, "parts")
        os.mkdir(parts)
        for i, part in enumerate(p for p in msg.walk() if not p.is_multipart()):
            defects += [one_line(d) for d in part.defects]
            write(parts, "%d.type" % i, part.get_content_type())
            write(parts, "%d.name" % i, part.get_filename() or "")
            write(parts, "%d.data" % i, part.get_payload(decode=True) or b"")
        write(tmp, "defects", "".join(d + "\n" for d in defects))
        os.rename(tmp, os.path.join(self.folder, name))
        return "250 Message accepted"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--store", required=True)
    ap.add_argument("--refuse", action="append", default=[], metavar="ADDRESS=REPLY")
    ap.add_argument("--user")
    ap.add_argument("--password-file")
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--starttls", action="store_true")
    args = ap.parse_args()

    refused = {}
    for item in args.refuse:
        address, _, reply = item.partition("=")
        refused[address.lower()] = reply

    password = None
    if args.user is not None:
        with open(args.password_file, "rb") as f:
            password = f.read()
        expected = args.user.encode()

    def authenticator(server, session, envelope, mechanism, auth_data):
        if (isinstance(auth_data, LoginPassword) and auth_data.login == expected
                and auth_data.password == password):
            return AuthResult(success=True, auth_data=args.user)
        return AuthResult(success=False, handled=False)

    context = None
    if args.starttls:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    handler = Store(args.store, refused)

    def factory():
        kwargs = dict(hostname="smtp.test", loop=loop)
        if args.user is not None:
            kwargs.update(authenticator=authenticator, auth_required=True,
                          auth_require_tls=False)
        if args.starttls:
            kwargs.update(tls_context=context, require_starttls=True)
        return SMTP(handler, **kwargs)

    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind(("127.0.0.1", 0))
    sock.listen(16)
    server = loop.run_until_complete(loop.create_server(factory, sock=sock))

    def watch_stdin():
        sys.stdin.buffer.read()
        loop.call_soon_threadsafe(loop.stop)

    threading.Thread(target=watch_stdin, daemon=True).start()
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    print("PORT %d" % sock.getsockname()[1], flush=True)
    loop.run_forever()
    server.close()
    loop.run_until_complete(server.wait_closed())


if __name__ == "__main__":
    main()
