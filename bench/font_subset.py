#!/usr/bin/env python3
"""TrueType subsetting against Ghostscript's pdfwrite (its default subsetting): the pdfjs files
with an embedded TrueType program not yet subset (pdffonts: emb yes, sub no), unencrypted and
accepted by qpdf --check, each written by `varnel save IN OUT SubsetFonts` and by
`gs -sDEVICE=pdfwrite`. Files are kept where both outputs render like the input at 100 dpi
(pdftoppm; samples within 8 levels). Prints the total time and the stored font-program bytes
(the FontFile2 and FontFile3 /Length values, qpdf --json) of both, and the ratios ours / gs
(below 1.0: we are faster or smaller).

    font_subset.py --varnel TOOL CORPUS_PDFJS_DIR
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time


def run(args, timeout=300):
    try:
        p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                           timeout=timeout)
        return p.returncode, p.stdout
    except subprocess.TimeoutExpired:
        return -1, b""


def candidate(path):
    code, out = run(["pdffonts", path])
    if code != 0:
        return False
    rows = out.decode("latin-1").splitlines()[2:]
    if not any("TrueType" in r and " yes no " in r for r in rows):
        return False
    if run(["qpdf", "--requires-password", path])[0] != 2:
        return False
    return run(["qpdf", "--check", path])[0] == 0


def program_bytes(path):
    code, out = run(["qpdf", "--json", path])
    if code not in (0, 3):
        return None
    objects = json.loads(out)["qpdf"][1]
    refs = set()
    for obj in objects.values():
        value = obj.get("value") if isinstance(obj, dict) else None
        if isinstance(value, dict):
            for key in ("/FontFile2", "/FontFile3"):
                if isinstance(value.get(key), str):
                    refs.add("obj:" + value[key])
    total = 0
    for ref in refs:
        d = objects.get(ref, {}).get("stream", {}).get("dict", {})
        n = d.get("/Length")
        if isinstance(n, str):
            n = objects.get("obj:" + n, {}).get("value", 0)
        total += n if isinstance(n, int) else 0
    return total


def renders(path, dpi=100):
    code, out = run(["pdftoppm", "-r", str(dpi), "-gray", path], timeout=600)
    return out if code == 0 else None


def close(a, b, tolerance=8):
    if a is None or b is None or len(a) != len(b):
        return False
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--varnel", required=True)
    ap.add_argument("corpus")
    args = ap.parse_args()
    files = [os.path.join(args.corpus, n) for n in sorted(os.listdir(args.corpus))
             if n.endswith(".pdf")]
    files = [f for f in files if candidate(f)]
    ours_t = gs_t = 0.0
    ours_b = gs_b = 0
    kept = 0
    with tempfile.TemporaryDirectory() as tmp:
        for f in files:
            a, b = os.path.join(tmp, "ours.pdf"), os.path.join(tmp, "gs.pdf")
            t0 = time.monotonic()
            code_a = run([args.varnel, "save", f, a, "SubsetFonts"])[0]
            t1 = time.monotonic()
            code_b = run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                          "-o", b, f])[0]
            t2 = time.monotonic()
            if code_a != 0 or code_b != 0:
                continue
            ref = renders(f)
            if not close(ref, renders(a)) or not close(ref, renders(b)):
                continue
            pa, pb = program_bytes(a), program_bytes(b)
            if pa is None or pb is None:
                continue
            kept += 1
            ours_t += t1 - t0
            gs_t += t2 - t1
            ours_b += pa
            gs_b += pb
    print("font subsetting: %d of %d files (both render like the input)" % (kept, len(files)))
    print("time  varnel %8.2f s | gs %8.2f s | ratio %.2f" %
          (ours_t, gs_t, ours_t / gs_t if gs_t else 0))
    print("bytes varnel %8d   | gs %8d   | ratio %.2f" %
          (ours_b, gs_b, ours_b / gs_b if gs_b else 0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
