#!/usr/bin/env python3
"""Checks that streams of an input PDF reach an output PDF with the same data.

Usage: streams_kept.py INPUT OUTPUT NUM [NUM ...]
Each input object NUM (generation 0) is decoded by qpdf (general filters); the output's streams
are decoded the same way. Exits 0 when every input stream's data is the data of some output
stream, else prints the missing object numbers and exits 1. Trailing CR and LF bytes are not
compared: where an input's /Length is wrong, qpdf counts the end-of-line before "endstream" as
data.
"""
import base64
import json
import subprocess
import sys


def qpdf(*args):
    return subprocess.run(["qpdf", *args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout


def main():
    source, target, numbers = sys.argv[1], sys.argv[2], sys.argv[3:]
    dump = json.loads(qpdf("--json=2", "--json-key=qpdf", "--json-stream-data=inline",
                           "--decode-level=generalized", target))
    kept = set()
    for key, value in dump["qpdf"][1].items():
        stream = value.get("stream") if isinstance(value, dict) else None
        if stream and "data" in stream:
            kept.add(base64.b64decode(stream["data"]).rstrip(b"\r\n"))
    missing = [n for n in numbers
               if qpdf("--show-object=" + n, "--filtered-stream-data", source).rstrip(b"\r\n")
               not in kept]
    if missing:
        print("streams not kept:", " ".join(missing))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
