#!/usr/bin/env python3
"""PDF/A outputs of the corpus files, judged by independent tools.

Each file goes through `varnel pdfa IN OUT TARGET` in its own process (under the sanitizers when
the tool is the sanitizer build) for every target asked (--targets; PDF/A-1b by default). The
qpdf and pdfjs files go to every listed target; the target "own" adds the verapdf files, each
converted to its folder's own target (PDF/A-1b for a folder that names none) and tallied apart
("2b/verapdf"). With --spread each file goes to one of the listed targets only, chosen by a
stable hash of its name (a verapdf file to its folder's own). For every call that answers 0:

  preflight  PDF/A-1b outputs of the qpdf and pdfjs files: PDFBox Preflight (Debian's
             libpdfbox2-java) finds the output valid. The outputs are checked in groups, one
             JVM per group (Preflight's "group" mode), a group that hangs or fails is split
             until the file that stops it is found.
  render     pdftoppm at a low resolution renders every page of the output as it renders the
             input, byte for byte, except pages where one of the named repairs below changes
             what is drawn by design; the repair is read from the messages the call printed
             ("check: fixed CODE page N ..."; a message without a page counts for every page).
             Those pages are counted per repair.

A crash, hang or sanitizer report fails the run, as does any failure not listed with a reason in
pdfa_expectations.txt. By hand, the whole set (a release build is much faster):
    tests/sweep/pdfa_outputs.py --varnel build/release/tools/varnel --jobs 6
    tests/sweep/pdfa_outputs.py --varnel build/release/tools/varnel --jobs 6 --no-preflight \
        --targets 2u,3b,4,ua1,own
The CTest runs take a seeded sample (--sample) and cap the pages rendered per file.
"""

import argparse
import collections
import concurrent.futures
import os
import random
import re
import shutil
import sys
import tempfile
import time
import xml.etree.ElementTree as ET
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corpus_sweep import (TARGETS as SWEEP_TARGETS, corpus_files, crash_reason,  # noqa: E402
                          folder_target, render, run, sanitizer_env, target_word, with_profiles)

SETS = ("qpdf", "pdfjs")
OWN_SET = "verapdf"


def short_name(mode):
    """The target name of a sweep conversion mode: pdfa2b -> 2b, pdfua1 -> ua1."""
    return mode[len("pdfa"):] if mode.startswith("pdfa") else mode[len("pdf"):]


# Conversion targets by name: the conformance word of SavePDFA.
TARGETS = {short_name(m): target_word(m) for m in SWEEP_TARGETS}
OWN = "own"
PREFLIGHT_JARS = ("preflight", "pdfbox2", "fontbox2", "xmpbox", "commons-logging",
                  "javax.activation", "jaxb-api")
CHECKS = ("preflight", "render")

# Repairs that change what a page draws by design, by the message codes that announce them.
# Transparency: annotation /CA, blend modes, /CA and /ca, transparency groups and soft masks
# removed. Annotations: removed, hidden or shown by their flags, or their appearances replaced;
# /NeedAppearances removed (4, and 447 under PDF 2.0), so that a viewer shows the fields' own
# appearances instead of making new ones. Colours: device colours covered by Default spaces or converted, Separation alternates
# made consistent, invalid ICC profiles replaced, an ICC space's /N made that of its profile.
# Fonts: a font that was not embedded, or whose embedded program lacks glyphs the page shows, is
# embedded from the host's font file, whose glyphs need not match the viewer's own substitute or
# the program replaced. Widths: a font's /Widths made those of its program (glyphs move).
# Transfer functions: /TR and /TR2 of graphics states and halftones removed.
REPAIRS = (
    ("transparency removed", {8} | set(range(166, 172))),
    ("annotations changed", {4, 5, 7} | set(range(9, 19)) | set(range(181, 185)) |
     {277, 278, 279, 447}),
    ("colours converted", {39} | set(range(185, 235)) | set(range(284, 289)) |
     {237, 264, 391, 478, 479}),
    ("fonts embedded", {30, 35}),
    ("widths corrected", {44}),
    ("transfer functions removed", {165, 172, 282}),
)
# Font embedding announces the font at the page where it is shown (messages 30 and 35, reported
# before the repair) and the file it embeds on a log line of its own.
FONT_FOUND = "Found fontfile "
MESSAGE = re.compile(r"^check: (\w+) (\d+)(?: page (\d+))?")


def repairs_by_page(stderr_text):
    """{page number (1-based) or None for every page: set of repair names} from the printed
    messages of a call that answered 0, so that every fixable finding was repaired (the colour
    repairs report themselves as fixable only)."""
    by_page = collections.defaultdict(set)
    embedded = FONT_FOUND in stderr_text
    for line in stderr_text.splitlines():
        m = MESSAGE.match(line)
        if not m:
            continue
        if m.group(1) not in ("fixed", "fixable") and not (embedded and m.group(2) in ("30", "35")):
            continue
        code = int(m.group(2))
        page = int(m.group(3)) if m.group(3) else None
        for name, codes in REPAIRS:
            if code in codes:
                by_page[page].add(name)
    return by_page


def output_name(rel, target):
    """A flat, unique file name for an output: Preflight's report names files by base name."""
    return target + "__" + re.sub(r"[^A-Za-z0-9._-]", "_", rel.replace("/", "__"))


def is_own(rel):
    return rel.startswith(OWN_SET + os.sep)


def tally_label(rel, target):
    """The tally a conversion counts in: its target, apart for the verapdf files."""
    return target + "/" + OWN_SET if is_own(rel) else target


def file_targets(rel, targets, spread):
    """The targets a file is converted to: a verapdf file to its folder's own (with "own"
    listed), the others to every listed target, or with spread to one chosen by a stable hash."""
    if is_own(rel):
        return [short_name(folder_target(rel))] if OWN in targets else []
    mine = [t for t in targets if t != OWN]
    if spread and mine:
        return [mine[zlib.crc32(("outputs:" + rel).encode("utf-8")) % len(mine)]]
    return mine


def keeps_for_preflight(rel, target):
    return target == "1b" and not is_own(rel)


class Result:
    def __init__(self, rel, target):
        self.rel = rel
        self.target = target
        self.label = tally_label(rel, target)
        self.crash = None     # reason, when the call crashed, hung or reported a sanitizer error
        self.code = None      # the call's answer
        self.output = None    # the output path kept for Preflight
        self.render = None    # ("pass"|"fail"|"skip", reason)
        self.repaired = collections.Counter()  # repair name -> differing pages it explains
        self.preflight = None  # ("pass"|"fail", reason)
        self.preflight_errors = []  # every error text Preflight gave


def convert_file(args, rel, target, outdir, env):
    res = Result(rel, target)
    path = os.path.join(args.corpus, rel)
    out = os.path.join(outdir, output_name(rel, target))
    rc, stdout, stderr = run([args.varnel, "pdfa", path, out, TARGETS[target]], args.timeout, env)
    text = stderr.decode("latin-1")
    res.crash = crash_reason(rc, text, args.timeout)
    if res.crash and res.crash.startswith("sanitizer") and args.verbose:
        sys.stderr.write("=== %s\n%s\n" % (rel, text[-4000:]))
    if res.crash:
        return res
    try:
        res.code = int(stdout.split()[0])
    except (ValueError, IndexError):
        res.code = None
    if res.code != 0 or not os.path.exists(out):
        if os.path.exists(out):
            os.unlink(out)
        return res
    res.output = out
    if args.no_render:
        return res if keeps_for_preflight(rel, target) else drop_output(res)
    work = tempfile.mkdtemp(prefix="render-", dir=outdir)
    try:
        res.render = compare_renders(args, path, out, work, repairs_by_page(text), res)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    # Only the PDF/A-1b outputs of the qpdf and pdfjs files are kept for Preflight.
    return res if keeps_for_preflight(rel, target) else drop_output(res)


def drop_output(res):
    os.unlink(res.output)
    res.output = None
    return res


def page_count(path, timeout):
    """The page count of the renderer's own reading (pdfinfo)."""
    rc, out, _ = run(["pdfinfo", path], timeout)
    m = re.search(rb"^Pages:\s+(\d+)", out, re.M)
    return int(m.group(1)) if rc == 0 and m else None


def compare_renders(args, path, out, work, repairs, res):
    pages = page_count(path, args.tool_timeout)
    if not pages:
        return ("skip", "pdfinfo gives no page count for the input")
    if args.max_pages:
        pages = min(pages, args.max_pages)
    want = render(path, None, work, "in", pages, args.dpi, args.tool_timeout)
    if want is None or len(want) != pages:
        return ("skip", "pdftoppm does not render the input")
    got = render(out, None, work, "out", pages, args.dpi, args.tool_timeout)
    if got is None or len(got) != pages:
        return ("fail", "pdftoppm does not render the output")
    unexplained = []
    for i in range(pages):
        if want[i] == got[i]:
            continue
        names = repairs.get(i + 1, set()) | repairs.get(None, set())
        if not names:
            unexplained.append(i + 1)
        for name in names:
            res.repaired[name] += 1
    if unexplained:
        return ("fail", "page%s %s differ%s" % ("s" if len(unexplained) > 1 else "",
                                               ",".join(map(str, unexplained[:8])),
                                               "" if len(unexplained) > 1 else "s"))
    return ("pass", "")


def preflight_group(args, classpath, outputs, workdir, tag):
    """{output path: (valid, [error texts])} for one JVM over the outputs; None when the JVM
    hangs or writes no report."""
    listing = os.path.join(workdir, tag + ".txt")
    with open(listing, "w") as f:
        for o in outputs:
            f.write(o + "\n")
    report = listing + ".preflight.xml"
    timeout = args.preflight_timeout + 5 * len(outputs)
    rc, _, _ = run(["java", "-Xmx%s" % args.java_heap, "-cp", classpath,
                    "org.apache.pdfbox.preflight.Validator_A1b", "xml", "group", listing],
                   timeout)
    if rc == "timeout" or not os.path.exists(report):
        return None
    try:
        root = ET.parse(report).getroot()
    except ET.ParseError:
        return None
    by_name = {}
    for p in root.iter("preflight"):
        valid = (p.findtext("isValid") or "").strip() == "true"
        errors = []
        for e in p.iter("error"):
            code = (e.findtext("code") or "").strip()
            details = (e.findtext("details") or "").strip()
            errors.append("%s %s" % (code, details[:200]))
        if p.find("exceptionThrown") is not None:
            errors.append("exception " + (p.findtext("exceptionThrown/message") or "")[:120])
        by_name[p.get("name")] = (valid, errors)
    found = {}
    for o in outputs:
        if os.path.basename(o) in by_name:
            found[o] = by_name[os.path.basename(o)]
    return found if len(found) == len(outputs) else None


def preflight_all(args, classpath, outputs, workdir):
    """{output: (valid, errors)}; a group without a full report is split in two until the file
    that stops Preflight stands alone, which then counts as not valid."""
    verdicts = {}
    groups = [outputs[i:i + args.group] for i in range(0, len(outputs), args.group)]
    counter = [0]

    def check(group):
        counter[0] += 1
        tag = "group-%d" % counter[0]
        found = preflight_group(args, classpath, group, workdir, tag)
        if found is not None:
            return [found]
        if len(group) == 1:
            return [{group[0]: (False, ["Preflight hangs or writes no report"])}]
        half = len(group) // 2
        return check(group[:half]) + check(group[half:])

    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for parts in pool.map(check, groups):
            for part in parts:
                verdicts.update(part)
    return verdicts


def load_expectations(path):
    """((file, check, target or None) -> reason, [(error text, reason)]): lines
    'FILE CHECK REASON...' with CHECK preflight or render (render:TARGET for the outputs of one
    target only), and lines '* preflight "ERROR TEXT" REASON' for a Preflight error that is
    accepted wherever it is reported (a file whose every error is such passes as expected)."""
    exp, patterns = {}, []
    if not os.path.exists(path):
        return exp, patterns
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            m = re.match(r'^\* preflight "([^"]+)" (.+)$', line)
            if m:
                patterns.append((m.group(1), m.group(2)))
                continue
            parts = line.split(None, 2)
            check, _, target = parts[1].partition(":") if len(parts) > 1 else ("", "", "")
            if len(parts) < 3 or check not in CHECKS or (target and target not in TARGETS):
                raise SystemExit("pdfa expectations: bad line: " + line)
            exp[(parts[0], check, target or None)] = parts[2]
    return exp, patterns


def preflight_classpath():
    jars = []
    for jar in PREFLIGHT_JARS:
        p = "/usr/share/java/%s.jar" % jar
        if not os.path.exists(p):
            return None
        jars.append(p)
    return ":".join(jars)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--varnel", required=True, help="tools/varnel of a build")
    default_corpus = os.environ.get("VARNEL_CORPUS") or os.path.join(here, "..", "..", "..",
                                                                     "shared", "corpus")
    ap.add_argument("--corpus", default=default_corpus)
    ap.add_argument("--sample", type=int, default=0, help="a seeded sample of N files (0: all)")
    ap.add_argument("--seed", type=int, default=23)
    ap.add_argument("--targets", default="1b",
                    help="comma-separated conversion targets among " + ", ".join(TARGETS) +
                    ", and own: the verapdf files to their folders' targets")
    ap.add_argument("--spread", action="store_true",
                    help="each file to one of the listed targets (by a stable hash of its name)")
    ap.add_argument("--only", help="regular expression: only files whose name matches")
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--timeout", type=int, default=300, help="seconds per varnel process")
    ap.add_argument("--tool-timeout", type=int, default=120, help="seconds per qpdf/pdftoppm run")
    ap.add_argument("--dpi", type=int, default=10)
    ap.add_argument("--max-pages", type=int, default=0, help="pages rendered per file (0: all)")
    ap.add_argument("--group", type=int, default=40, help="outputs per Preflight JVM")
    ap.add_argument("--preflight-timeout", type=int, default=120,
                    help="seconds per Preflight JVM, plus 5 per file")
    ap.add_argument("--java-heap", default="1g")
    ap.add_argument("--no-render", action="store_true")
    ap.add_argument("--no-preflight", action="store_true")
    ap.add_argument("--expectations", default=os.path.join(here, "pdfa_expectations.txt"))
    ap.add_argument("--tmp", default=None)
    ap.add_argument("--verbose", action="store_true", help="print sanitizer reports and errors")
    args = ap.parse_args()
    if not args.corpus or not os.path.isdir(args.corpus):
        print("pdfa outputs: no corpus (set VARNEL_CORPUS or --corpus)")
        return 0
    for tool in ("pdfinfo", "pdftoppm") + (() if args.no_preflight else ("java",)):
        if not shutil.which(tool):
            print("pdfa outputs: %s is missing (scripts/install-deps.sh)" % tool)
            return 1
    classpath = None
    if not args.no_preflight:
        classpath = preflight_classpath()
        if classpath is None:
            print("pdfa outputs: PDFBox Preflight is missing (scripts/install-deps.sh: "
                  "libpdfbox2-java libactivation-java libjaxb-api-java)")
            return 1
    args.varnel = os.path.abspath(args.varnel)
    args.corpus = os.path.abspath(args.corpus)

    targets = args.targets.split(",")
    files = corpus_files(args.corpus, SETS + ((OWN_SET,) if OWN in targets else ()), args.only)
    if args.sample and args.sample < len(files):
        files = sorted(random.Random(args.seed).sample(files, args.sample))
    for t in targets:
        if t not in TARGETS and t != OWN:
            raise SystemExit("pdfa outputs: unknown target " + t)
    tasks = [(rel, t) for rel in files for t in file_targets(rel, targets, args.spread)]

    env = with_profiles(sanitizer_env())

    started = time.time()
    workdir = tempfile.mkdtemp(prefix="pdfa-outputs-", dir=args.tmp)
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            results = list(pool.map(lambda task: convert_file(args, *task, workdir, env), tasks))
        converted = time.time() - started
        verdicts = {}
        outputs = [r.output for r in results if r.output]
        if classpath and outputs:
            verdicts = preflight_all(args, classpath, outputs, workdir)
        for r in results:
            if r.output:
                valid, errors = verdicts.get(r.output, (None, []))
                if valid is not None:
                    r.preflight_errors = sorted(set(errors))
                    r.preflight = ("pass", "") if valid else ("fail", "; ".join(
                        r.preflight_errors[:4]))
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    elapsed = time.time() - started
    return report(args, results, converted, elapsed)


def expectation_key(expectations, r, check):
    """The expectation that covers a failed check of a result: its target's own line, else the
    file's line for every target; None without one."""
    for key in ((r.rel, check, r.target), (r.rel, check, None)):
        if key in expectations:
            return key
    return None


def report(args, results, converted, elapsed):
    expectations, patterns = load_expectations(args.expectations)
    pattern_hits = collections.Counter()
    used = set()
    crashes = ["%s %s (%s)" % (r.target, r.rel, r.crash) for r in results if r.crash]
    unexpected = False
    preflight_errors = collections.Counter()
    labels = []
    for r in results:
        if r.label not in labels:
            labels.append(r.label)
    order = list(TARGETS)
    labels.sort(key=lambda lb: (lb.endswith("/" + OWN_SET), order.index(lb.split("/")[0])))
    for label in labels:
        mine = [r for r in results if r.label == label]
        answers = collections.Counter(r.code for r in mine if not r.crash)
        print("pdfa %-3s conversions %d, crashes %d, answered 0: %d, -1: %d, other: %d" % (
            label, len(mine), sum(1 for r in mine if r.crash), answers[0], answers[-1],
            sum(n for c, n in answers.items() if c not in (0, -1))))
        for check in CHECKS:
            passed, failed, expected, skipped = 0, [], 0, 0
            for r in mine:
                st = getattr(r, check)
                if st is None:
                    continue
                status, reason = st
                if status == "pass":
                    passed += 1
                elif status == "skip":
                    skipped += 1
                    if args.verbose:
                        print("  skipped %s (%s)" % (r.rel, reason))
                elif expectation_key(expectations, r, check):
                    used.add(expectation_key(expectations, r, check))
                    expected += 1
                elif check == "preflight" and r.preflight_errors and all(
                        any(p in e for p, _ in patterns) for e in r.preflight_errors):
                    for p, _ in patterns:
                        if any(p in e for e in r.preflight_errors):
                            pattern_hits[p] += 1
                    expected += 1
                else:
                    failed.append("%s (%s)" % (r.rel, reason))
                if check == "preflight" and status == "fail":
                    for e in reason.split("; "):
                        preflight_errors[e.split(" ")[0]] += 1
            n = passed + len(failed) + expected + skipped
            if n == 0:
                continue
            line = "pdfa %-3s %-9s files %d, passed %d, failed %d, expected %d" % (
                label, check, n, passed, len(failed), expected)
            if skipped:
                line += ", skipped %d (the input does not render)" % skipped
            print(line)
            for f in failed:
                print("  " + f)
            unexpected = unexpected or bool(failed)
        if not args.no_render:
            repaired = collections.Counter()
            for r in mine:
                repaired.update(r.repaired)
            print("pdfa %-3s render pages changed by a named repair: %s" % (label, ", ".join(
                "%s %d" % (name, repaired[name]) for name, _ in REPAIRS)))
    for p, why in (patterns if any(r.preflight for r in results) else []):
        print("pdfa preflight files whose only errors are \"%s\": %d (%s)" % (
            p, pattern_hits[p], why))
    if preflight_errors:
        print("pdfa preflight error codes: " + ", ".join(
            "%s %d" % kv for kv in sorted(preflight_errors.items())))
    if crashes:
        print("pdfa crashes, hangs and sanitizer reports: " + ", ".join(crashes))
    # An expectation is only noted as unneeded where its check ran on the file (and target).
    ran = set()
    for r in results:
        for check in CHECKS:
            if getattr(r, check):
                ran |= {(r.rel, check, None), (r.rel, check, r.target)}
    for key in sorted(set(expectations) - used, key=lambda k: (k[0], k[1], k[2] or "")):
        if key in ran:
            print("pdfa note: expectation no longer needed: %s %s%s" % (
                key[0], key[1], ":" + key[2] if key[2] else ""))
    print("pdfa: %d conversions in %.0f s (conversion and renders %.0f s) with %d workers" % (
        len(results), elapsed, converted, args.jobs))
    if crashes:
        print("pdfa: FAILED (crash, hang or sanitizer report)")
        return 1
    if unexpected:
        print("pdfa: FAILED (unexpected check failures)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
