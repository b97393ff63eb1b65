#!/usr/bin/env python3
"""The image optimiser over the corpus files that draw image XObjects, judged by qpdf, pdftoppm,
pdfimages and ImageMagick's compare.

Two runs per file, through the command-line host:
  zip  varnel save IN OUT ColorImages:ZIP GrayImages:ZIP BWImages:ZIP
       return code 0 where qpdf opens the input; the output passes `qpdf --check` (or fails it
       no worse than the input); the same page count; the first pages render exactly as the
       input's with pdftoppm at 72 dpi (`compare -metric AE` 0), or, where the file draws JPEG
       images, at a PSNR of 40 dB or more; no JPEG image XObject left on a page unless the log
       says why it was left unchanged; the samples written for a grey or colour JPEG image are
       djpeg's of its data.
  96   varnel save IN OUT ColorImages:Average:96 GrayImages:Average:96 BWImages:Subsample:96
       (and ZIP): every image XObject drawn above 96 dpi that the log does not name as left
       unchanged comes out at 96 dpi for its most demanding draw (the width and height it
       should have, within 1 pixel).

Images are matched between input and output by their place in pdfimages' list (page and
number), which the rewrite keeps. A file that draws images is one whose pdfimages list holds an
image XObject (object number not 0); tests/image/corpus_images.txt lists them (343 files of the
corpus; --scan makes the list again).

By hand, every file (about 5 minutes with 12 workers on the release build):
    tests/image/corpus_images.py --varnel build/release/tools/varnel
The test suite runs a seeded sample (--sample N) under the sanitizers.
"""

import argparse
import concurrent.futures
import json
import math
import os
import random
import re
import shutil
import sys
import tempfile
import zlib

# The sweep's process runner and sanitizer marks.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sweep"))
from corpus_sweep import SANITIZER_MARKS, run  # noqa: E402

ZIP = ["ColorImages:ZIP", "GrayImages:ZIP", "BWImages:ZIP"]
DPI96 = ["ColorImages:Average:96", "GrayImages:Average:96", "BWImages:Subsample:96"] + ZIP
LEFT = re.compile(r"Image (\d+) (\d+) R left unchanged: ([^']*)'")


def images(path, timeout):
    """pdfimages -list: (page, num) -> dict, or None when it fails."""
    rc, out, _ = run(["pdfimages", "-list", path], timeout)
    if rc != 0:
        return None
    found = {}
    for line in out.decode("latin-1").splitlines()[2:]:
        f = line.split()
        if len(f) < 14:
            continue
        try:
            found[(int(f[0]), int(f[1]))] = {
                "type": f[2], "width": int(f[3]), "height": int(f[4]), "comp": int(f[6]),
                "enc": f[8],
                "object": int(f[10]), "xppi": int(f[12]), "yppi": int(f[13])}
        except ValueError:
            continue
    return found


def content_images(path, timeout, patterns):
    """The image XObjects that page content can draw, by object number, each with the places
    that name it: (the owner's content streams, the resource name). Those are the XObject
    resources of the pages (inherited too), of the forms, Type 3 fonts and tiling patterns
    those resources name, and so on; not images that only soft-mask groups of graphics states
    or annotations draw, which the page pass does not run. Without patterns, images that a
    tiling pattern names anywhere are left out: the page pass draws pattern cells without the
    pattern matrix, so their resolution is not where the page shows them. None when qpdf
    fails."""
    rc, out, _ = run(["qpdf", "--json=2", "--json-key=pages", "--json-key=qpdf", path], timeout)
    if rc not in (0, 3):
        return None
    try:
        d = json.loads(out)
        objects = d["qpdf"][1]
    except (ValueError, KeyError, IndexError):
        return None

    def body(v):
        for _ in range(64):
            if not (isinstance(v, str) and v.endswith(" R")):
                break
            o = objects.get("obj:" + v, {})
            v = o["stream"]["dict"] if "stream" in o else o.get("value")
        return v

    found, seen, in_pattern = {}, set(), set()

    def resources(res, streams, under_pattern=False):
        res = body(res)
        if not isinstance(res, dict):
            return
        for category in ("/XObject", "/Pattern", "/Font"):
            entries = body(res.get(category))
            if not isinstance(entries, dict):
                continue
            for name, ref in entries.items():
                o = body(ref)
                if not isinstance(o, dict):
                    continue
                if category == "/XObject" and o.get("/Subtype") == "/Image":
                    if isinstance(ref, str):
                        found.setdefault(int(ref.split()[0]), []).append((streams, name))
                        if under_pattern:
                            in_pattern.add(int(ref.split()[0]))
                    continue
                if category == "/Font" and o.get("/Subtype") != "/Type3":
                    continue
                if isinstance(ref, str):
                    if (ref, under_pattern) in seen:
                        continue
                    seen.add((ref, under_pattern))
                resources(o.get("/Resources"), [ref] if isinstance(ref, str) else [],
                          under_pattern or category == "/Pattern")

    for page in d.get("pages", []):
        node = body(page.get("object"))
        contents = [c for c in page.get("contents", []) if isinstance(c, str)]
        for _ in range(64):
            if not isinstance(node, dict):
                break
            if "/Resources" in node:
                resources(node["/Resources"], contents)
                break
            node = body(node.get("/Parent"))
    if not patterns:
        for obj in in_pattern:
            found.pop(obj, None)
    return found


def qpdf_state(path, timeout):
    """(check exit code, page count or None)."""
    rc, _, _ = run(["qpdf", "--check", path], timeout)
    rc2, out, _ = run(["qpdf", "--show-npages", path], timeout)
    try:
        pages = int(out.split()[0]) if rc2 in (0, 3) else None
    except (ValueError, IndexError):
        pages = None
    return rc, pages


def render(path, work, tag, pages, timeout):
    base = os.path.join(work, tag)
    rc, _, _ = run(["pdftoppm", "-r", "72", "-f", "1", "-l", str(pages), path, base], timeout)
    if rc != 0:
        return None
    return sorted(os.path.join(work, n) for n in os.listdir(work)
                  if n.startswith(tag + "-") and n.endswith(".ppm"))


def mupdf_same(path, out, page, work, timeout):
    """Whether MuPDF draws the page of both files alike (the second opinion for JBIG2 images,
    which poppler decodes apart from other readers in some files)."""
    shots = []
    for tag, f in (("mi", path), ("mo", out)):
        shot = os.path.join(work, "%s-%d.ppm" % (tag, page))
        rc, _, _ = run(["mutool", "draw", "-q", "-r", "72", "-o", shot, f, str(page)], timeout)
        if rc != 0 or not os.path.exists(shot):
            return False
        shots.append(shot)
    return compare(shots[0], shots[1], timeout)[0] == 0


def compare(a, b, timeout):
    """(AE, PSNR) of two renders with ImageMagick's compare."""
    _, _, err = run(["compare", "-metric", "AE", a, b, "null:"], timeout)
    try:
        ae = float(err.split()[0])
    except (ValueError, IndexError):
        ae = float("inf")
    if ae == 0:
        return 0, float("inf")
    _, _, err = run(["compare", "-metric", "PSNR", a, b, "null:"], timeout)
    try:
        psnr = float(err.split()[0])
    except (ValueError, IndexError):
        psnr = 0.0
    return ae, psnr


def left_alone(text):
    return {(int(m.group(1)), int(m.group(2))): m.group(3) for m in LEFT.finditer(text)}


def varnel(args, path, out, items, env):
    rc, stdout, stderr = run([args.varnel, "save", path, out] + items, args.timeout, env)
    text = stderr.decode("latin-1")
    if rc == "timeout":
        return None, "hang", text
    mark = next((m for m in SANITIZER_MARKS if m in text), None)
    if mark:
        return None, "sanitizer: " + mark, text
    if rc not in (0, 1):
        return None, "exit %s" % rc, text
    try:
        return int(stdout.split()[0]), "", text
    except (ValueError, IndexError):
        return None, "no return code", text


ACCESS_RIGHTS = 14


def encrypted(path, timeout):
    rc, out, _ = run(["qpdf", "--show-encryption", path], timeout)
    return rc in (0, 3) and b"File is not encrypted" not in out


STATS = {}


def count(key, n=1):
    STATS[key] = STATS.get(key, 0) + n


def judge_zip(args, rel, work, env, base):
    path = os.path.join(args.corpus, rel)
    out = os.path.join(work, "zip.pdf")
    code, crash, log = varnel(args, path, out, ZIP, env)
    for why in left_alone(log).values():
        count("zip: left unchanged: " + re.sub(r"\d+", "N", why))
    if crash:
        return "crash", crash
    if base["check"] not in (0, 3) or base["pages"] is None:
        return "skip", "qpdf rejects the input"
    if code == ACCESS_RIGHTS and encrypted(path, args.tool_timeout):
        return "skip", "encrypted, no owner password"
    if code != 0:
        return "fail", "return code %s" % code
    check, pages = qpdf_state(out, args.tool_timeout)
    if check not in (0, 3) and check != base["check"]:
        return "fail", "qpdf --check %s" % check
    if pages != base["pages"]:
        return "fail", "pages %s -> %s" % (base["pages"], pages)
    listed = images(out, args.tool_timeout)
    kept = {o for o, _ in left_alone(log)}
    if listed is not None and base["images"] is not None:
        for key, img in listed.items():
            src = base["images"].get(key)
            if img["enc"] != "jpeg" or img["type"] != "image" or img["object"] == 0 or not src:
                continue
            if src["object"] not in base["drawn"]:
                continue
            if src["object"] not in kept:
                return "fail", "JPEG image %s (input object %d) left without a reason" % (
                    key, src["object"])
        # Grey and colour JPEG images: the samples written are djpeg's (each image once).
        compared = set()
        for key, img in listed.items():
            src = base["images"].get(key)
            if not src or src["enc"] != "jpeg" or src["type"] != "image" or img["enc"] != "image":
                continue
            if src["comp"] not in (1, 3) or src["object"] in compared or src["object"] in kept:
                continue
            compared.add(src["object"])
            same = djpeg_check(args, path, out, src, img, work)
            if same is None:
                count("zip: JPEG images not compared with djpeg")
                continue
            count("zip: JPEG images compared with djpeg")
            if not same:
                return "fail", "JPEG image %s (input object %d) differs from djpeg's" % (
                    key, src["object"])
    a = render(path, work, "in", args.pages, args.tool_timeout)
    if a is None:
        return "pass", "input does not render"
    b = render(out, work, "out", args.pages, args.tool_timeout)
    if b is None or len(a) != len(b):
        return "fail", "pdftoppm on the output"
    jpeg = any(i["enc"] == "jpeg" for i in (base["images"] or {}).values())
    plain = None
    for pa, pb in zip(a, b):
        ae, psnr = compare(pa, pb, args.tool_timeout)
        if ae == 0 or (jpeg and psnr >= 40):
            continue
        # The plain rewrite may render differently already (damaged input): the images are
        # judged against it then.
        if plain is None:
            plain_out = os.path.join(work, "plain.pdf")
            varnel(args, path, plain_out, [], env)
            plain = render(plain_out, work, "plain", args.pages, args.tool_timeout) or []
        pp = plain[a.index(pa)] if a.index(pa) < len(plain) else None
        if pp and compare(pp, pb, args.tool_timeout)[0] == 0:
            continue
        jbig2 = any(i["enc"] == "jbig2" for i in (base["images"] or {}).values())
        if jbig2 and mupdf_same(path, out, a.index(pa) + 1, work, args.tool_timeout):
            continue
        return "fail", "%s: AE %g, PSNR %.1f dB" % (os.path.basename(pa), ae, psnr)
    return "pass", ""


def pnm_samples(data):
    """The samples of djpeg's binary PGM or PPM (a header of three lines)."""
    at = 0
    for _ in range(3):
        at = data.find(b"\n", at) + 1
        if at == 0:
            return None
    return data[at:]


def djpeg_check(args, path, out, src, img, work):
    """Whether the output's decoded samples of a grey or colour JPEG image written with Flate
    equal djpeg's of the input's JPEG data; None when not comparable: the input's data is not
    /DCTDecode alone or over /FlateDecode, or /Decode or /DecodeParms (/ColorTransform) change
    the samples. Encrypted data starts no JPEG (nor inflates) and is not compared."""
    t = args.tool_timeout
    rc, d, _ = run(["qpdf", "--show-object=%d" % src["object"], path], t)
    flate = b"/Filter [ /FlateDecode /DCTDecode ]" in d
    if rc not in (0, 3) or not (flate or b"/Filter /DCTDecode" in d or
                                b"/Filter [ /DCTDecode ]" in d):
        return None
    if b"/Decode " in d or b"/DecodeParms" in d:
        return None
    rc, jpeg, _ = run(["qpdf", "--show-object=%d" % src["object"], "--raw-stream-data", path], t)
    if flate:
        try:
            jpeg = zlib.decompressobj().decompress(jpeg)
        except zlib.error:
            return None
    soi = jpeg.find(b"\xff\xd8")
    if rc not in (0, 3) or soi < 0:
        return None
    name = os.path.join(work, "in.jpg")
    with open(name, "wb") as f:
        f.write(jpeg[soi:])
    rc, pnm, _ = run(["djpeg", "-pnm", name], t)
    theirs = pnm_samples(pnm) if rc in (0, 2) else None
    if not theirs:
        return None
    rc, ours, _ = run(["qpdf", "--show-object=%d" % img["object"], "--filtered-stream-data", out],
                      t)
    return rc in (0, 3) and ours == theirs


def judge_96(args, rel, work, env, base):
    path = os.path.join(args.corpus, rel)
    out = os.path.join(work, "96.pdf")
    code, crash, log = varnel(args, path, out, DPI96, env)
    if crash:
        return "crash", crash
    if base["check"] not in (0, 3) or base["pages"] is None or base["images"] is None:
        return "skip", "qpdf or pdfimages rejects the input"
    if code == ACCESS_RIGHTS and encrypted(path, args.tool_timeout):
        return "skip", "encrypted, no owner password"
    if code != 0:
        return "fail", "return code %s" % code
    listed = images(out, args.tool_timeout)
    if listed is None:
        return "fail", "pdfimages on the output"
    kept = {o for o, _ in left_alone(log)}
    # Per input image: its draws, and the output draws at the same places.
    draws = {}
    for key, src in base["images"].items():
        if src["type"] not in ("image", "stencil") or src["object"] == 0 or key not in listed:
            continue
        if src["object"] not in base["placed"]:
            continue
        draws.setdefault(src["object"], []).append((src, listed[key]))
    for obj, pairs in draws.items():
        if obj in kept:
            continue
        src = pairs[0][0]
        resolutions = [math.sqrt(s["xppi"] * s["yppi"]) for s, _ in pairs if s["xppi"] > 0]
        if not resolutions:
            continue
        r = min(resolutions)
        width, height = pairs[0][1]["width"], pairs[0][1]["height"]
        if r <= 96.5:
            continue
        want_w, want_h = src["width"] * 96 / r, src["height"] * 96 / r
        count("96: images drawn above 96 dpi, checked at 96")
        # pdfimages rounds its resolutions: that much slack beside the pixel.
        slack_w = 1 + want_w * 0.5 / r + 0.01 * want_w
        slack_h = 1 + want_h * 0.5 / r + 0.01 * want_h
        if abs(width - want_w) > slack_w or abs(height - want_h) > slack_h:
            return "fail", "object %d: %dx%d drawn at %.1f dpi came out %dx%d, not %.0fx%.0f" % (
                obj, src["width"], src["height"], r, width, height, want_w, want_h)
    return "pass", ""


def sweep(args, rel, env):
    path = os.path.join(args.corpus, rel)
    work = tempfile.mkdtemp(prefix="imgs-", dir=args.tmp)
    try:
        check, pages = qpdf_state(path, args.tool_timeout)
        base = {"check": check, "pages": pages, "images": images(path, args.tool_timeout),
                "drawn": content_images(path, args.tool_timeout, True) or {},
                "placed": content_images(path, args.tool_timeout, False) or {}}
        return rel, judge_zip(args, rel, work, env, base), judge_96(args, rel, work, env, base)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def scan(args):
    files = []
    for top in ("qpdf", "pdfjs", "verapdf"):
        for d, _, names in os.walk(os.path.join(args.corpus, top)):
            files += [os.path.relpath(os.path.join(d, n), args.corpus) for n in names
                      if n.lower().endswith(".pdf")]
    def draws_images(rel):
        listed = images(os.path.join(args.corpus, rel), args.tool_timeout) or {}
        return rel if any(i["object"] != 0 for i in listed.values()) else None
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        return sorted(f for f in pool.map(draws_images, sorted(files)) if f)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--varnel", required=True)
    ap.add_argument("--corpus", default=os.environ.get("VARNEL_CORPUS") or
                    os.path.join(here, "..", "..", "..", "shared", "corpus"))
    ap.add_argument("--list", default=os.path.join(here, "corpus_images.txt"))
    ap.add_argument("--scan", action="store_true", help="list the files that draw images anew")
    ap.add_argument("--sample", type=int, default=0, help="a seeded sample of N files")
    ap.add_argument("--seed", type=int, default=44)
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 8)
    ap.add_argument("--timeout", type=int, default=120)
    ap.add_argument("--tool-timeout", type=int, default=120)
    ap.add_argument("--pages", type=int, default=3)
    ap.add_argument("--only", help="regular expression: only files whose name matches")
    ap.add_argument("--tmp", default=None)
    args = ap.parse_args()
    if not os.path.isdir(args.corpus):
        print("corpus images: no corpus")
        return 0
    for tool in ("qpdf", "pdftoppm", "pdfimages", "compare", "djpeg"):
        if not shutil.which(tool):
            print("corpus images: %s is missing (scripts/install-deps.sh --tests)" % tool)
            return 1
    args.varnel = os.path.abspath(args.varnel)
    args.corpus = os.path.abspath(args.corpus)
    if args.scan:
        files = scan(args)
        with open(args.list, "w") as f:
            f.write("\n".join(files) + "\n")
        print("corpus images: %d files draw image XObjects" % len(files))
    with open(args.list) as f:
        files = [line.rstrip("\n") for line in f if line.strip()]
    if args.only:
        files = [f for f in files if re.search(args.only, f)]
    if args.sample and args.sample < len(files):
        files = sorted(random.Random(args.seed).sample(files, args.sample))

    env = dict(os.environ)
    env["ASAN_OPTIONS"] = "detect_leaks=1:halt_on_error=1:exitcode=86:allocator_may_return_null=1"
    env["UBSAN_OPTIONS"] = "halt_on_error=1:print_stacktrace=1:exitcode=87"
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        results = list(pool.map(lambda rel: sweep(args, rel, env), files))
    failed = False
    for i, name in ((1, "zip"), (2, "96")):
        tally = {}
        faults = []
        for r in results:
            status, why = r[i]
            tally[status] = tally.get(status, 0) + 1
            if status in ("fail", "crash"):
                faults.append("%s (%s)" % (r[0], why))
        print("corpus images %-3s files %d: %s" % (
            name, len(results), ", ".join("%s %d" % kv for kv in sorted(tally.items()))))
        for f in faults:
            print("  " + f)
        failed = failed or bool(faults)
    for key in sorted(STATS):
        print("  %6d %s" % (STATS[key], key))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
