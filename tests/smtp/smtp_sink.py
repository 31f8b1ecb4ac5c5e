#!/usr/bin/python3
"""A real SMTP server for the tests: aiosmtpd on 127.0.0.1, on a free port.

Usage: smtp_sink.py FOLDER

Prints the port it listens on as a line of its own, then stores every
message it accepts in FOLDER: NNN.env (the envelope sender on the first line,
then one recipient per line) and NNN.eml (the message data as received, the
transparency dots removed). Each file is written under a temporary name and
renamed, the .eml last, so a reader that sees NNN.eml sees both whole. Ends
when its standard input closes.
"""
import asyncio
import os
import sys
import threading

from aiosmtpd.smtp import SMTP


def write(path, data):
    with open(path + ".part", "wb") as out:
        out.write(data)
    os.rename(path + ".part", path)


class Store:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, "%03d" % self.count)
        lines = [envelope.mail_from] + list(envelope.rcpt_tos)
        write(base + ".env", ("\n".join(lines) + "\n").encode())
        write(base + ".eml", envelope.original_content)
        return "250 OK"


async def main(folder):
    loop = asyncio.get_running_loop()
    store = Store(folder)
    server = await loop.create_server(lambda: SMTP(store, hostname="sink.test"), "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    await loop.run_in_executor(None, sys.stdin.buffer.read)
    server.close()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1]))
