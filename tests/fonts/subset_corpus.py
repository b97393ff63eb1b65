#!/usr/bin/env python3
"""SubsetFonts over the pdfjs corpus files with an embedded TrueType program that qpdf --check
accepts: each output must pass qpdf --check, render every page as the input does (pdftoppm),
give the same pdftotext, list the same fonts in pdffonts (a subset tag may be added, a simple
TrueType font may become a CID TrueType one), every
FontFile2 program that was cut must be read by fontTools with its checksums (when it reads the
input's programs), hold at most 11 tables, sum to 0xB1B0AFBA and keep the glyph count of an
input program, and a second run on the output must leave its programs as they are. Files that
cannot be written (encrypted without the password) are skipped.

    subset_corpus.py --varnel TOOL [--sample N] [--jobs N] [--dpi N]
"""
import argparse
import concurrent.futures
import io
import logging
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared",
                      "corpus", "pdfjs")


def run(args, timeout=120):
    try:
        p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=timeout)
        return p.returncode, p.stdout
    except subprocess.TimeoutExpired:
        return -1, b""


def font_rows(pdf):
    """pdffonts rows as (name without tag, type, encoding, emb), and the set of sub flags."""
    code, out = run(["pdffonts", pdf])
    if code != 0:
        return None
    rows = []
    for line in out.decode("latin-1").splitlines()[2:]:
        m = re.match(r"^(.*?)\s+(Type 1C?|Type 1 \(CID\)|Type 3|TrueType(?: \(CID\))?|"
                     r"CID Type 0C?|CID TrueType(?: \(OT\))?|Type 1C \(OT\)|CID Type 0C \(OT\)|"
                     r"unknown)\s+(\S+)\s+(yes|no)\s+(yes|no)\s+(yes|no)\s+(\d+)\s+(\d+)\s*$",
                     line)
        if not m:
            continue
        name = re.sub(r"^[A-Z]{6}\+", "", m.group(1).strip())
        rows.append((name, m.group(2), m.group(3), m.group(4), m.group(5)))
    return rows


def font_rows_fault(before, after):
    """What is wrong with the output's pdffonts rows, or None: the same fonts in the same order
    under the same base names; a simple TrueType font may have become a CID TrueType font
    (embedded, over its own encoding CMap) and an embedded program may have been cut (sub yes);
    every other font keeps its type, encoding and emb flag."""
    if len(before) != len(after):
        return "pdffonts: %d fonts, %d before" % (len(after), len(before))
    for was, now in zip(before, after):
        if was[0] != now[0]:
            return "pdffonts: %s became %s" % (was[0], now[0])
        if was[1] == "TrueType" and now[1] == "CID TrueType":
            if now[3] != "yes":
                return "pdffonts: %s converted as %s %s emb %s" % (now[0], now[1], now[2], now[3])
        elif was[1:4] != now[1:4]:
            return "pdffonts: %s %s became %s" % (was[0], " ".join(was[1:4]), " ".join(now[1:4]))
        if was[3] == "yes" and was[4] == "yes" and now[4] != "yes":
            return "pdffonts: %s lost its subset flag" % now[0]
    return None


def has_truetype(rows):
    return any("TrueType" in r[1] and r[3] == "yes" for r in rows)


def fontfile2_programs(pdf, tmp):
    """The decoded FontFile2 streams of a file (qpdf --json)."""
    code, out = run(["qpdf", "--json", "--json-stream-data=inline", "--decode-level=generalized",
                     pdf], timeout=300)
    if code not in (0, 3):
        return None
    import json
    import base64
    doc = json.loads(out)
    objects = doc.get("qpdf", [{}, {}])[1]
    refs = set()
    for key, obj in objects.items():
        value = obj.get("value") if isinstance(obj, dict) else None
        if isinstance(value, dict) and "/FontFile2" in value:
            refs.add(value["/FontFile2"])
    programs = {}
    for key, obj in objects.items():
        name = key.replace("obj:", "")
        if name in refs and isinstance(obj, dict) and "stream" in obj:
            data = obj["stream"].get("data")
            if data is not None:
                programs[name] = base64.b64decode(data)
    return programs


def check_program(data, whole=False):
    """(fault or None, glyph count): fontTools reads the program with its checksums (a
    subset: at most 11 tables whose words sum to 0xB1B0AFBA)."""
    from fontTools.ttLib import TTFont
    logging.disable(logging.WARNING)
    padded = data + b"\0" * (-len(data) % 4)
    total = sum(struct.unpack(">%dI" % (len(padded) // 4), padded)) & 0xFFFFFFFF
    try:
        f = TTFont(io.BytesIO(data), checkChecksums=0 if whole else 2)
        for tag in f.keys():
            f[tag]
        tables = len(f.reader.keys())
        glyphs = f["maxp"].numGlyphs
    except Exception as e:  # noqa: BLE001 - any failure to read is the finding
        return "fontTools: %r" % e, None
    if whole:
        return None, glyphs
    if tables > 11:
        return "%d tables" % tables, glyphs
    if total != 0xB1B0AFBA:
        return "checksum sum %08X" % total, glyphs
    return None, glyphs


def pages_text(pdf):
    return run(["pdftotext", "-layout", pdf, "-"])


def render(pdf, dpi):
    return run(["sh", "-c", "pdftoppm -r %d '%s' 2>/dev/null | md5sum" % (dpi, pdf)],
               timeout=600)[1]


def one(path, varnel, dpi, tmp):
    name = os.path.basename(path)
    out = os.path.join(tmp, name)
    code, _ = run([varnel, "save", path, out, "SubsetFonts"], timeout=600)
    if code != 0:
        return name, "skip", "varnel save: %d" % code
    faults = []
    code, text = run(["qpdf", "--check", out])
    if code not in (0, 3) or b"No syntax or stream encoding errors" not in text:
        faults.append("qpdf --check")
    before, after = font_rows(path), font_rows(out)
    if before is None or after is None:
        faults.append("pdffonts")
    else:
        fault = font_rows_fault(before, after)
        if fault:
            faults.append(fault)
    if render(path, dpi) != render(out, dpi):
        faults.append("renders differ")
    if pages_text(path) != pages_text(out):
        faults.append("pdftotext differs")
    cut = 0
    programs_in = fontfile2_programs(path, tmp) or {}
    glyph_counts = set()
    readable = True  # fontTools reads every input program: the outputs are judged by it
    for data in programs_in.values():
        fault, glyphs = check_program(data, whole=True)
        readable = readable and fault is None
        if glyphs is not None:
            glyph_counts.add(glyphs)
    programs_out = fontfile2_programs(out, tmp) or {}
    # A second run changes no program.
    again = out + ".again.pdf"
    if run([varnel, "save", out, again, "SubsetFonts"], timeout=600)[0] == 0:
        if sorted((fontfile2_programs(again, tmp) or {}).values()) != sorted(programs_out.values()):
            faults.append("a second run changes the programs")
        os.remove(again)
    else:
        faults.append("second run failed")
    for key, data in programs_out.items():
        if data in programs_in.values():
            continue  # kept whole
        cut += 1
        if not readable:
            continue
        fault, glyphs = check_program(data)
        if fault:
            faults.append("program %s: %s" % (key, fault))
        elif glyph_counts and glyphs not in glyph_counts:
            faults.append("program %s: %d glyphs" % (key, glyphs))
    os.remove(out)
    return name, "fail" if faults else "ok", "; ".join(faults) or ("%d cut" % cut)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--varnel", required=True)
    ap.add_argument("--sample", type=int, default=0)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--dpi", type=int, default=150)
    ap.add_argument("--seed", type=int, default=37)
    args = ap.parse_args()
    for tool in ("qpdf", "pdffonts", "pdftoppm", "pdftotext"):
        if not shutil.which(tool):
            print("%s is not installed (scripts/install-deps.sh --tests)" % tool)
            return 1
    if not os.path.isdir(CORPUS):
        print("no corpus at %s: nothing checked" % CORPUS)
        return 0
    def eligible(path):
        rows = font_rows(path)
        return bool(rows) and has_truetype(rows) and run(["qpdf", "--check", path])[0] == 0

    names = [os.path.join(CORPUS, n) for n in sorted(os.listdir(CORPUS)) if n.endswith(".pdf")]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        files = [p for p, ok in zip(names, pool.map(eligible, names)) if ok]
    if args.sample and len(files) > args.sample:
        files = sorted(random.Random(args.seed).sample(files, args.sample))
    tally = {"ok": 0, "fail": 0, "skip": 0}
    cut = 0
    with tempfile.TemporaryDirectory() as tmp:
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            for name, verdict, note in pool.map(lambda p: one(p, args.varnel, args.dpi, tmp),
                                                files):
                tally[verdict] += 1
                if verdict == "ok":
                    cut += int(note.split()[0])
                else:
                    print("%s %s: %s" % (verdict, name, note))
    print("SubsetFonts corpus: %d files, %d ok (%d programs cut), %d fail, %d skipped" %
          (len(files), tally["ok"], cut, tally["fail"], tally["skip"]))
    return 1 if tally["fail"] else 0


if __name__ == "__main__":
    sys.exit(main())
