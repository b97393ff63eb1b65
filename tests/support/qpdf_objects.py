#!/usr/bin/env python3
"""Prints every object of a `qpdf --json --json-key=qpdf` dump in a canonical one-line form.

With several files, each one's lines follow "== <path>".
Line per object: "<num> <gen> <form>", and "trailer <form>" for the trailer. Forms:
null, true, false, i<int>, r<real as %.9g>, R<num>,<gen>, N<hex of name bytes>,
U<hex of the string's text as UTF-8> or S<hex of its bytes>, [a b ...], {key=value ...}
with keys in byte order, stream{...} for a stream's dictionary.
"""
import json
import re
import sys

REF = re.compile(r"^(\d+) (\d+) R$")


def name_bytes(text):
    if text.startswith("n:/"):
        raw = text[3:]
        return re.sub(rb"#([0-9a-fA-F]{2})", lambda m: bytes([int(m.group(1), 16)]),
                      raw.encode("utf-8", "surrogateescape"))
    return text[1:].encode("utf-8", "surrogateescape")


def form(v):
    if v is None:
        return "null"
    if v is True:
        return "true"
    if v is False:
        return "false"
    if isinstance(v, int):
        return "i%d" % v
    if isinstance(v, float):
        return "r%.9g" % v
    if isinstance(v, list):
        return "[" + " ".join(form(x) for x in v) + "]"
    if isinstance(v, dict):
        items = sorted((name_bytes(k).hex(), form(x)) for k, x in v.items() if x is not None)
        return "{" + " ".join("%s=%s" % kv for kv in items) + "}"
    if isinstance(v, str):
        m = REF.match(v)
        if m:
            return "R%s,%s" % (m.group(1), m.group(2))
        if v.startswith("/") or v.startswith("n:/"):
            return "N" + name_bytes(v).hex()
        if v.startswith("u:"):
            return "U" + v[2:].encode("utf-8", "surrogateescape").hex()
        if v.startswith("b:"):
            return "S" + v[2:].lower()
    raise ValueError("unexpected JSON value %r" % (v,))


def main():
    # With several files, each one's lines follow a line "== <path>"; a file that cannot be
    # read prints nothing after its header.
    if len(sys.argv) > 2:
        for path in sys.argv[1:]:
            print("== " + path)
            try:
                print_objects(path)
            except Exception:
                pass
        return
    print_objects(sys.argv[1])


def print_objects(path):
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        data = json.load(f)
    objects = data["qpdf"][1]
    for key, entry in objects.items():
        if "stream" in entry:
            text = "stream" + form(entry["stream"]["dict"])
        else:
            text = form(entry["value"])
        if key == "trailer":
            print("trailer " + text)
            continue
        m = re.match(r"^obj:(\d+) (\d+) R$", key)
        if not m:
            continue
        print("%s %s %s" % (m.group(1), m.group(2), text))


if __name__ == "__main__":
    main()
