#!/usr/bin/python3
"""Parses one stored message with Python's email package for the tests.

Usage: read_mail.py FILE

Prints one line per finding, each value in hex so that any byte survives:
  header NAME HEX        every header of the message, in order
  defects N              the number of defects the parser found
  body HEX               a single-part message's decoded payload
  part TYPE NAME HEX     each part of a multipart message: its content type,
                         its file name ("-" for none) and its decoded payload
"""
import email
import sys


def hexed(data):
    if data is None:
        return "-"
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogateescape")
    return data.hex() or "-"


def main(path):
    with open(path, "rb") as f:
        message = email.message_from_binary_file(f)
    for name, value in message.items():
        print("header", name, hexed(value))
    defects = len(message.defects)
    if message.is_multipart():
        for part in message.get_payload():
            defects += len(part.defects)
            name = part.get_filename()
            print("part", part.get_content_type(), hexed(name), hexed(part.get_payload(decode=True)))
    else:
        print("body", hexed(message.get_payload(decode=True)))
    print("defects", defects)


if __name__ == "__main__":
    main(sys.argv[1])
