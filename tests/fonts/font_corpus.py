#!/usr/bin/env python3
"""Extracts the FontFile2 and FontFile3 programs of the corpus PDFs with mutool and writes
what fontTools reads from them, for the font reader test to compare against.

    font_corpus.py CORPUS_DIR OUT_DIR

OUT_DIR/programs holds each distinct program once (named by its MD5); OUT_DIR/manifest.txt
has one line per program and per table:

    program NAME KIND ok|skip REASON     KIND: ttf (FontFile2), cff (Type1C), cid
                                         (CIDFontType0C), otf (OpenType FontFile3)
    widths NAME W0 W1 ...                per glyph index: the advance in thousandths
    codes NAME PLATFORM C0 ... C255      code -> glyph id (-1 none) of a non-symbolic simple
                                         TrueType font under WinAnsi (3) or MacRoman (1)

    made-by MD5                          first line: the MD5 of this script

The extraction is done once: a manifest that exists is kept while it was made by this script
as it stands (a changed script makes it again).
"""
import concurrent.futures
import logging
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

from fontTools import cffLib
from fontTools.misc.psCharStrings import T2WidthExtractor
from fontTools.ttLib import TTFont

KINDS = ("ttf", "cff", "cid", "otf")
OBJ = re.compile(rb"^(\d+) 0 obj (.*)$")


def ref(text, key):
    m = re.search(rb"/" + key + rb"\s*(\d+)\s+0\s+R", text)
    return int(m.group(1)) if m else None


def extract(pdf):
    """(md5, kind, bytes, usages) of each program; usages: (encoding, flags) of the simple
    TrueType fonts whose descriptor holds it."""
    out = []
    with tempfile.TemporaryDirectory() as tmp:
        try:
            subprocess.run(["mutool", "extract", pdf], cwd=tmp, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)
            shown = subprocess.run(["mutool", "show", pdf, "grep"], stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, timeout=60).stdout
        except subprocess.TimeoutExpired:
            return out
        objects = {}
        for line in shown.splitlines():
            m = OBJ.match(line)
            if m:
                objects[int(m.group(1))] = m.group(2)
        usages = {}
        for text in objects.values():
            if b"/Subtype/TrueType" not in text.replace(b" /", b"/"):
                continue
            m = re.search(rb"/Encoding\s*/(WinAnsiEncoding|MacRomanEncoding)", text)
            fd = ref(text, b"FontDescriptor")
            if not m or fd is None or fd not in objects:
                continue
            flags = re.search(rb"/Flags\s+(\d+)", objects[fd])
            usages.setdefault(fd, []).append((m.group(1).decode(),
                                              int(flags.group(1)) if flags else 0))
        for name in os.listdir(tmp):
            m = re.match(r"font-(\d+)\.(\w+)$", name)
            if not m or m.group(2) not in KINDS:
                continue
            data = open(os.path.join(tmp, name), "rb").read()
            out.append((hashlib.md5(data).hexdigest(), m.group(2), data,
                        usages.get(int(m.group(1)), [])))
    return out


def cff_widths(cff):
    top = cff[cff.fontNames[0]]
    cs = top.CharStrings
    order = top.charset
    fds = getattr(top, "FDArray", None)
    gsubrs = cff.GlobalSubrs
    widths = []
    for name in order:
        c, select = cs.getItemAndSelector(name)
        if fds is not None:
            # An FD's own matrix times the Top DICT's; without one it takes the Top DICT's.
            fd = fds[select or 0]
            private = fd.Private
            top_matrix = top.rawDict.get("FontMatrix")
            fd_matrix = fd.rawDict.get("FontMatrix")
            if fd_matrix:
                matrix = fd_matrix[0] * (top_matrix[0] if top_matrix else 1)
            else:
                matrix = top_matrix[0] if top_matrix else 0.001
        else:
            private = top.Private
            matrix = top.FontMatrix[0]
        ex = T2WidthExtractor(getattr(private, "Subrs", []), gsubrs,
                              private.nominalWidthX, private.defaultWidthX)
        ex.execute(c)
        widths.append(int(ex.width * matrix * 1000 + 0.5))
    return widths


def tt_widths(font):
    upem = font["head"].unitsPerEm
    hmtx = font["hmtx"]
    glyf = font["glyf"]
    order = font.getGlyphOrder()
    widths = []
    for name in order:
        # A composite whose first component carries USE_MY_METRICS takes that one's width.
        n, seen = name, set()
        while n not in seen and len(seen) <= 16:
            seen.add(n)
            g = glyf[n]
            if not g.isComposite() or not (g.components[0].flags & 0x0200):
                break
            n = g.components[0].glyphName
        widths.append(int(hmtx[n][0] * 1000 / upem + 0.5))
    return widths


def win_to_mac(c):
    if c < 32:
        return {1: 0xF5, 2: 0xFF}.get(c, 0)
    if c in (127, 129, 141, 143, 144, 157):
        return 0xA5
    if c in (160, 173):
        return c - 128
    try:
        return bytes([c]).decode("cp1252").encode("mac_roman")[0]
    except (UnicodeDecodeError, UnicodeEncodeError):
        return 0xFE


WIN_SPECIAL = {0x20AC: 128, 0x201A: 130, 0x0192: 131, 0x201E: 132, 0x2026: 133, 0x2020: 134,
               0x2021: 135, 0x02C6: 136, 0x2030: 137, 0x0160: 138, 0x2039: 139, 0x0152: 140,
               0x017D: 142, 0x2018: 145, 0x2019: 146, 0x201C: 147, 0x201D: 148, 0x2022: 149,
               0x2013: 150, 0x2014: 151, 0x02DC: 152, 0x2122: 153, 0x0161: 154, 0x203A: 155,
               0x0153: 156, 0x017E: 158, 0x0178: 159}


def first_segment(data, offset):
    if struct.unpack_from(">H", data, offset)[0] == 12:  # the first group of format 12
        groups = struct.unpack_from(">L", data, offset + 12)[0]
        start, end = struct.unpack_from(">LL", data, offset + 16) if groups else (0, 0)
        return (start, end) if end <= 0xFFFF else (0, 0x10000)  # beyond the BMP: no page
    seg2 = struct.unpack_from(">H", data, offset + 6)[0]
    end = struct.unpack_from(">H", data, offset + 14)[0]
    start = struct.unpack_from(">H", data, offset + 16 + seg2)[0]
    return start, end


def format4_codes(font, sub, data, offset, windows):
    table = [-1] * 256
    start, end = first_segment(data, offset)
    base = start & 0xFF00
    if base != end & 0xFF00 or base not in (0xF000, 0xF100, 0xF200):
        base = 0
    for u, name in sorted(sub.cmap.items()):
        if u > 0x2122 and u - base >= 256:
            break
        g = font.getGlyphID(name)
        if windows and u < 32:
            g = 0
        if 0 <= u - base < 256:
            table[u - base] = g
        elif base == 0:
            if u in WIN_SPECIAL:
                table[WIN_SPECIAL[u]] = g
            if windows and u == 0x0131:
                table[1] = g
            if windows and u == 0x02C7:
                table[2] = g
            if u == 0x2022:
                for c in (129, 141, 143, 144, 157):
                    table[c] = g if windows else 0
                if windows:
                    table[127] = g
    if windows:
        table[160] = table[32]
        table[173] = table[45]
    return table


def code_table(font, data, platform):
    """The Part's subtable choice over fontTools' cmap subtables; None when the Mac table is
    rebuilt from glyph names (not compared)."""
    cmap_offset = None
    numtables = struct.unpack_from(">H", data, 4)[0]
    for i in range(numtables):
        tag, _, off, _ = struct.unpack_from(">4sLLL", data, 12 + 16 * i)
        if tag == b"cmap":
            cmap_offset = off
    records = struct.unpack_from(">H", data, cmap_offset + 2)[0]
    raw = [struct.unpack_from(">HHL", data, cmap_offset + 4 + 8 * i) for i in range(records)]
    by_key = {}
    for sub in font["cmap"].tables:
        by_key.setdefault((sub.platformID, sub.platEncID), []).append(sub)
    numglyphs = font["maxp"].numGlyphs
    table, last, symbol = [-1] * 256, 0, any(p == 3 and e == 0 for p, e, _ in raw)
    read_any = read_roman = False
    for p, e, off in raw:
        if not (p == 1 or (p == 3 and e != 0)):
            continue
        sub = by_key[(p, e)].pop(0)
        # The first (1,0) subtable serves, one of another script only when nothing else was read.
        other_mac = p == 1 and e != 0
        if p == 1 and (read_roman or (other_mac and read_any)):
            continue
        if sub.format == 0:
            table = [font.getGlyphID(sub.cmap[c]) if c in sub.cmap else 0 for c in range(256)]
        elif sub.format in (4, 12):
            table = format4_codes(font, sub, data, cmap_offset + off, platform == 3)
        elif sub.format == 6:
            table = [font.getGlyphID(sub.cmap[c]) if c in sub.cmap else 0 for c in range(256)]
            table = [0 if g >= numglyphs else g for g in table]
        else:
            continue
        last = p
        read_any = True
        read_roman = read_roman or (p == 1 and e == 0)
        if p == platform and not other_mac:
            break
    if last == 1 and platform == 3 and not symbol:
        mac = table
        table = [-1 if win_to_mac(c) == 0xFE else mac[win_to_mac(c)] for c in range(256)]
    if platform == 1:
        if last == 3:
            return None
        undefined = set(range(1, 32)) | {127, 173, 176, 178, 179, 182, 183, 184, 185, 186, 189,
                                         195, 197, 198, 215, 240}
        table = [table[0] if c in undefined else table[c] for c in range(256)]
        if last == 1:
            table[202], table[219] = table[0], 0
    return table


def describe(path, kind, usages, out):
    name = os.path.basename(path)
    data = open(path, "rb").read()
    try:
        if kind == "ttf":
            font = TTFont(path, lazy=False, fontNumber=0)
            if "glyf" not in font or "loca" not in font:
                out.append("program %s %s skip no-glyf" % (name, kind))
                return
            widths = tt_widths(font)
            lines = ["widths %s %s" % (name, " ".join(map(str, widths)))]
            platforms = sorted({1 if enc == "MacRomanEncoding" else 3
                                for enc, flags in usages if flags & 32})
            if data[:4] != b"ttcf" and "cmap" in font:
                for p in platforms:
                    t = code_table(font, data, p)
                    if t is not None:
                        lines.append("codes %s %d %s" % (name, p, " ".join(map(str, t))))
        elif kind == "otf":
            font = TTFont(path, lazy=False)
            if "CFF " not in font:
                out.append("program %s %s skip no-cff" % (name, kind))
                return
            lines = ["widths %s %s" % (name, " ".join(map(str, cff_widths(font["CFF "].cff))))]
        else:
            cff = cffLib.CFFFontSet()
            with open(path, "rb") as f:  # fontTools reads lazily from the open file
                cff.decompile(f, None)
                lines = ["widths %s %s" % (name, " ".join(map(str, cff_widths(cff))))]
    except Exception as e:  # fontTools cannot read it: not compared
        out.append("program %s %s skip %s" % (name, kind, type(e).__name__))
        return
    out.append("program %s %s ok -" % (name, kind))
    out.extend(lines)


def main():
    logging.disable(logging.WARNING)
    corpus, out_dir = sys.argv[1], sys.argv[2]
    manifest = os.path.join(out_dir, "manifest.txt")
    with open(os.path.abspath(__file__), "rb") as f:
        made_by = "made-by " + hashlib.md5(f.read()).hexdigest()
    if os.path.exists(manifest):
        with open(manifest) as f:
            if f.readline().rstrip("\n") == made_by:
                return
    programs = os.path.join(out_dir, "programs")
    shutil.rmtree(programs, ignore_errors=True)
    os.makedirs(programs)
    pdfs = []
    for folder in ("pdfjs", "verapdf"):
        for root, _, files in os.walk(os.path.join(corpus, folder)):
            pdfs.extend(os.path.join(root, f) for f in files if f.lower().endswith(".pdf"))
    pdfs.sort()
    found = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        for items in pool.map(extract, pdfs):
            for md5, kind, data, usages in items:
                if md5 not in found:
                    found[md5] = (kind, [])
                    open(os.path.join(programs, md5 + "." + kind), "wb").write(data)
                found[md5][1].extend(usages)
    lines = [made_by]
    for md5 in sorted(found):
        kind, usages = found[md5]
        describe(os.path.join(programs, md5 + "." + kind), kind, usages, lines)
    with open(manifest + ".part", "w") as f:
        f.write("\n".join(lines) + "\n")
    os.rename(manifest + ".part", manifest)


if __name__ == "__main__":
    main()
