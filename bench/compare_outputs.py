#!/usr/bin/env python3
"""Writes every corpus file the sweep writes, in the sweep's four writing modes, and compares two
such output folders byte for byte (a build before a change against the build after it).

    bench/compare_outputs.py write --tool build/release/bench/varnel_seeded OUTDIR [--corpus DIR]
        [--modes pdfa] [--sample N]
    bench/compare_outputs.py compare BEFORE AFTER

--modes pdfa writes the sweep's conversions instead (SavePDFA with the host's colour profiles):
pdfa-own converts each veraPDF file to its folder's target, pdfa1b and pdfa2b each qpdf and
pdf.js file; these modes also keep the check messages the conversion printed (OUTDIR/MODE/
<index>.msg), which compare compares as well. --sample N keeps one qpdf or pdf.js file in N (by a
stable hash of the name); the veraPDF files are all kept.

The tool is the command-line host with a fixed IV seed and a fixed metadata clock
(varnel_seeded), so the encrypted mode and the metadata dates set at writing are reproducible. Each output is kept as OUTDIR/MODE/<index>.pdf with its return code in
OUTDIR/MODE/<index>.rc (a failed write is compared by its return code); OUTDIR/files.txt lists
the inputs. compare prints one tally line per mode and the names that differ; it exits 1 when any
output differs.
"""

import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "sweep"))
import corpus_sweep  # noqa: E402  (the conversion targets and colour profiles of the sweep)

SETS = ("qpdf", "pdfjs", "verapdf")
MODES = ("plain", "xref", "sec256", "linearize")
# The conversions: the mode, the files it converts, the target of a file.
PDFA_MODES = ("pdfa-own", "pdfa1b", "pdfa2b")
USER_PASSWORD = "sweep-user"
OWNER_PASSWORD = "sweep-owner"


def corpus_files(corpus):
    files = []
    for s in SETS:
        root = os.path.join(corpus, s)
        for d, _, names in os.walk(root):
            for n in names:
                if n.lower().endswith(".pdf"):
                    files.append(os.path.relpath(os.path.join(d, n), corpus))
    return sorted(files)


def is_verapdf(rel):
    return rel.startswith("verapdf" + os.sep)


def converts(mode, rel):
    """Whether the conversion mode converts the file."""
    return is_verapdf(rel) == (mode == "pdfa-own")


def command(tool, mode, path, out, rel):
    if mode in PDFA_MODES:
        target = corpus_sweep.folder_target(rel) if mode == "pdfa-own" else mode
        return [tool, "pdfa", path, out, corpus_sweep.target_word(target)]
    if mode == "plain":
        return [tool, "save", path, out]
    if mode == "xref":
        return [tool, "save", path, out, "XRef", "CompressObjects"]
    if mode == "sec256":
        return [tool, "save", path, out, "Sec256", "OwnerPassword:" + OWNER_PASSWORD]
    # As the sweep: half the files (by a stable hash of the name) with streams.
    if zlib.crc32(rel.encode("utf-8")) % 2 == 1:
        return [tool, "save", path, out, "Linearize", "XRef", "CompressObjects"]
    return [tool, "linearize", path, out]


def write_one(args, index, rel, pwfile):
    path = os.path.join(args.corpus, rel)
    for mode in args.modes:
        if mode in PDFA_MODES and not converts(mode, rel):
            continue
        out = os.path.join(args.outdir, mode, "%d.pdf" % index)
        env = dict(os.environ)
        env.pop("VARNEL_PASSWORD_FILE", None)
        if mode == "sec256":
            env["VARNEL_PASSWORD_FILE"] = pwfile
        if mode in PDFA_MODES:
            env = corpus_sweep.with_profiles(env)
        messages = b""
        try:
            p = subprocess.run(command(args.tool, mode, path, out, rel), env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               timeout=args.timeout)
            rc = p.returncode
            messages = b"".join(line + b"\n" for line in p.stderr.splitlines()
                                if line.startswith(b"check: "))
        except subprocess.TimeoutExpired:
            rc = "timeout"
        with open(out[:-4] + ".rc", "w") as f:
            f.write("%s\n" % rc)
        if mode in PDFA_MODES:
            with open(out[:-4] + ".msg", "wb") as f:
                f.write(messages)


def write(args):
    files = corpus_files(args.corpus)
    if args.sample > 1:
        files = [r for r in files
                 if is_verapdf(r) or zlib.crc32(r.encode("utf-8")) % args.sample == 0]
    if not files:
        sys.exit("no corpus files under %s (give --corpus or set VARNEL_CORPUS)" % args.corpus)
    for mode in args.modes:
        os.makedirs(os.path.join(args.outdir, mode), exist_ok=True)
    with open(os.path.join(args.outdir, "files.txt"), "w") as f:
        f.write("".join(r + "\n" for r in files))
    pwfile = os.path.join(args.outdir, "password")
    with open(pwfile, "w") as f:
        f.write(USER_PASSWORD + "\n")
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for fut in [pool.submit(write_one, args, i, r, pwfile) for i, r in enumerate(files)]:
            fut.result()
    print("wrote %d files x %d modes to %s" % (len(files), len(args.modes), args.outdir))


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def compare(args):
    files = read(os.path.join(args.before, "files.txt"))
    if files is None or files != read(os.path.join(args.after, "files.txt")):
        sys.exit("the two folders do not list the same input files")
    names = files.decode("utf-8").splitlines()
    differ = False
    for mode in MODES + PDFA_MODES:
        if not os.path.isdir(os.path.join(args.before, mode)):
            continue
        same = written = files = 0
        bad = []
        for i, rel in enumerate(names):
            if mode in PDFA_MODES and not converts(mode, rel):
                continue
            files += 1
            base = os.path.join(mode, str(i))
            rc_a = read(os.path.join(args.before, base + ".rc"))
            rc_b = read(os.path.join(args.after, base + ".rc"))
            pdf_a = read(os.path.join(args.before, base + ".pdf"))
            pdf_b = read(os.path.join(args.after, base + ".pdf"))
            msg_a = read(os.path.join(args.before, base + ".msg"))
            msg_b = read(os.path.join(args.after, base + ".msg"))
            if rc_a is not None and rc_a == rc_b and pdf_a == pdf_b and msg_a == msg_b:
                same += 1
                written += pdf_a is not None
            else:
                bad.append(rel)
        differ = differ or bool(bad)
        print("%-10s %d files, %d identical (%d written, %d not written with the same code), "
              "%d differ" % (mode, files, same, written, same - written, len(bad)))
        for rel in bad[:20]:
            print("    differs: %s" % rel)
    sys.exit(1 if differ else 0)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    w = sub.add_parser("write")
    w.add_argument("--tool", required=True)
    w.add_argument("--corpus", default=os.environ.get("VARNEL_CORPUS") or
                   os.path.join(here, "..", "..", "shared", "corpus"))
    w.add_argument("--jobs", type=int, default=5)
    w.add_argument("--timeout", type=int, default=120)
    w.add_argument("--modes", choices=("write", "pdfa"), default="write",
                   help="the four writing modes (default) or the conversions")
    w.add_argument("--sample", type=int, default=1,
                   help="keep one qpdf or pdf.js file in N")
    w.add_argument("outdir")
    c = sub.add_parser("compare")
    c.add_argument("before")
    c.add_argument("after")
    args = ap.parse_args()
    if args.cmd == "write":
        args.tool = os.path.abspath(args.tool)
        args.corpus = os.path.abspath(args.corpus)
        args.modes = PDFA_MODES if args.modes == "pdfa" else MODES
        write(args)
    else:
        compare(args)


if __name__ == "__main__":
    main()
