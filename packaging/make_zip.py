#!/usr/bin/env python3
"""Writes a zip archive that is the same, byte for byte, for the same files.

    make_zip.py ARCHIVE FOLDER FILE=NAME...

puts each FILE into ARCHIVE as FOLDER/NAME, in the order given, deflated,
each dated SOURCE_DATE_EPOCH (in UTC) and without owner or permissions.

Windows' own zip folders read a name in the system's code page and ignore the
UTF-8 flag, so a name outside ASCII is written in code page 936, the code page
of the Simplified Chinese Windows the texts are written for, and again in
UTF-8 in Info-ZIP's Unicode Path field (0x7075), which 7-Zip, WinRAR and
Info-ZIP's unzip read on any system.
"""

import os
import struct
import sys
import time
import zlib


def dos_time(epoch):
    t = time.gmtime(max(epoch, 315532800))  # 1980-01-01, the earliest a zip holds
    return (t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec // 2), ((t.tm_year - 1980) << 9) | (t.tm_mon << 5) | t.tm_mday


def encoded_name(name):
    """The name's bytes in the header, and its extra field."""
    try:
        return name.encode("ascii"), b""
    except UnicodeEncodeError:
        header = name.encode("cp936")
        utf8 = name.encode("utf-8")
        field = struct.pack("<BI", 1, zlib.crc32(header)) + utf8
        return header, struct.pack("<HH", 0x7075, len(field)) + field


def write_zip(archive, entries, epoch):
    mtime, mdate = dos_time(epoch)
    body = bytearray()
    central = bytearray()
    for source, name in entries:
        raw, extra = encoded_name(name)
        directory = name.endswith("/")
        data = b"" if directory else open(source, "rb").read()
        crc = zlib.crc32(data)
        if directory:
            method, packed = 0, b""
        else:
            deflate = zlib.compressobj(9, zlib.DEFLATED, -15, 9)
            method, packed = 8, deflate.compress(data) + deflate.flush()
        offset = len(body)
        # Version 2.0, made on MS-DOS: attributes are the DOS ones.
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, mtime, mdate, crc, len(packed), len(data),
                            len(raw), len(extra))
        body += raw + extra + packed
        attributes = 0x10 if directory else 0x20  # FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_ARCHIVE
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, mtime, mdate, crc, len(packed),
                               len(data), len(raw), len(extra), 0, 0, 0, attributes, offset)
        central += raw + extra
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), len(body), 0)
    with open(archive, "wb") as out:
        out.write(body + central + end)


def main(argv):
    if len(argv) < 4:
        sys.exit("usage: make_zip.py ARCHIVE FOLDER FILE=NAME...")
    archive, folder = argv[1], argv[2].strip("/")
    entries = [(None, folder + "/")]
    for pair in argv[3:]:
        source, _, name = pair.partition("=")
        entries.append((source, folder + "/" + name))
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    write_zip(archive, entries, epoch)


if __name__ == "__main__":
    main(sys.argv)
