#!/usr/bin/env python3
"""Corpus sweep: every corpus PDF through the command-line host, one process per file and mode.

Modes:
  plain     varnel save IN OUT                      (classic cross-reference table)
  xref      varnel save IN OUT XRef CompressObjects (cross-reference and object streams)
  sec256    varnel save IN OUT Sec256 OwnerPassword:...  with a user password
  linearize varnel linearize IN OUT  (cross-reference tables), or for every other file (by a
            stable hash of its name) varnel save IN OUT Linearize XRef CompressObjects
            (cross-reference and object streams)
  images    on files that hold image XObjects: varnel save IN OUT with colour images averaged
            and grey images resampled bicubically to 150 dpi, bilevel images subsampled to 300
            dpi, all written with Flate, and for every other file (by the same hash) ImagesToGray
  check     varnel check IN TARGET: CheckPDFA under the target of the file's folder (a veraPDF
            folder names its standard; PDF/A-1b for the other sets and the veraPDF folders that
            name none)
  pdfa*     varnel pdfa IN OUT TARGET (SavePDFA), or for every other file (by a second stable
            hash) varnel save IN OUT PDFA_... Linearize; one mode per target: pdfa1b, pdfa2b,
            pdfa2u, pdfa3b, pdfa4, pdfua1 and the veraPDF folders' own targets (pdfa1a, pdfa2a,
            pdfa4e, pdfa4f, pdfua2). By default a veraPDF file is converted to its folder's
            target and every qpdf and pdf.js file to PDF/A-1b or PDF/A-2b (by a third hash);
            --full converts every file to every listed target and its folder's own

Checks, each printed as one tally line (files, passed, failed, failing names):
  crash     no signal, no hang (time limit per process), no sanitizer report, no leak
  qpdf      where `qpdf --check` opens the input: return code 0, the output passes
            `qpdf --check` (linearised output also `--check-linearization`) with the same page count
  recheck   a conversion that answered 0: varnel check OUT TARGET answers 0 as well (the codes of
            the messages it prints are named on failure)
  render    on a fixed seeded sample: the first pages of the output render byte-identically to
            the input with pdftoppm at a low resolution (not in the images mode, which
            resamples, nor in the conversions, whose repairs change what is drawn by design)

A conversion that answers -1 (errors left) still writes its output: that output gets the qpdf
check too. The check mode's return codes are tallied (0, -1, other) without a verdict: the
verdict test over the veraPDF folders is tests/pdfa/verdicts_test.cpp. --keep DIR keeps the
outputs of the conversions that answered 0 (DIR/MODE/FILE) for checks run after the sweep.

Any crash, hang or sanitizer report fails the run; so does any other failure not listed in
expectations.txt (file, mode, check, reason). ACCESS_RIGHTS (14) on an input that qpdf sees as
encrypted is the defined answer without the owner password and is tallied on its own.

By default (the CTest run) every mode runs on every file, the conversions on the sample above:
the check and conversion modes take about 5 minutes with 8 busy workers. --modes LIST runs only
the listed modes (comma-separated; "pdfa" stands for every conversion). `--stride N` runs a
quick deterministic subset instead (plain and check modes on every file, the other modes on
every N-th file of the sorted list and on the render sample). By hand:
    tests/sweep/corpus_sweep.py --varnel build/test/tools/varnel --corpus ../shared/corpus
    tests/sweep/corpus_sweep.py --varnel build/test/tools/varnel --modes pdfa --full
(the second, every file to every target, about 20 minutes with 8 busy workers).
"""

import argparse
import concurrent.futures
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zlib

SETS = ("qpdf", "pdfjs", "verapdf")
MODES = ("plain", "xref", "sec256", "linearize", "images")
# Conversion targets: mode name -> (SaveVarnel item, conformance mode byte).
TARGETS = {
    "pdfa1a": ("PDFA_1A", 0x09), "pdfa1b": ("PDFA_1B", 0x08), "pdfa2a": ("PDFA_2A", 0x0E),
    "pdfa2b": ("PDFA_2B", 0x0D), "pdfa2u": ("PDFA_2U", 0x0C), "pdfa3b": ("PDFA_3B", 0x1D),
    "pdfa4": ("PDFA_4", 0x88), "pdfa4e": ("PDFA_4E", 0x89), "pdfa4f": ("PDFA_4F", 0x8A),
    "pdfua1": ("PDFUA_1", 0x0B), "pdfua2": ("PDFUA_2", 0x8B),
}
FULL_TARGETS = ("pdfa1b", "pdfa2b", "pdfa2u", "pdfa3b", "pdfa4", "pdfua1")
# The target of a veraPDF top folder.
FOLDER_TARGETS = {
    "PDF_A-1a": "pdfa1a", "PDF_A-1b": "pdfa1b", "PDF_A-2a": "pdfa2a", "PDF_A-2b": "pdfa2b",
    "PDF_A-2u": "pdfa2u", "PDF_A-3b": "pdfa3b", "PDF_A-4": "pdfa4", "PDF_A-4e": "pdfa4e",
    "PDF_A-4f": "pdfa4f", "PDF_UA-1": "pdfua1", "PDF_UA-2": "pdfua2",
}
ALL_MODES = MODES + ("check",) + tuple(sorted(TARGETS))
# The host's colour profiles for conversions (tools/varnel reads them from the environment):
# Debian's icc-profiles-free sRGB and ghostscript's default CMYK profile.
PROFILES = {"VARNEL_RGB_PROFILE": "/usr/share/color/icc/sRGB.icc",
            "VARNEL_CMYK_PROFILE": "/usr/share/color/icc/ghostscript/default_cmyk.icc"}
CHECK_CODE = re.compile(r"^check: (?:error|fixable) (\d+)", re.M)
IMAGE_ITEMS = ["ColorImages:Average:150", "GrayImages:Bicubic:150", "BWImages:Subsample:300",
               "ColorImages:ZIP", "GrayImages:ZIP", "BWImages:ZIP"]
USER_PASSWORD = "sweep-user"
OWNER_PASSWORD = "sweep-owner"
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "runtime error:", "LeakSanitizer",
                   "ERROR: UndefinedBehaviorSanitizer", "SUMMARY: AddressSanitizer")
ACCESS_RIGHTS = 14


def run(cmd, timeout, env=None):
    """Runs cmd in its own process group; returns (returncode or 'timeout', stdout, stderr)."""
    try:
        p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                             start_new_session=True)
    except OSError as e:
        return (-999, b"", str(e).encode())
    try:
        out, err = p.communicate(timeout=timeout)
        return (p.returncode, out, err)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except OSError:
            pass
        out, err = p.communicate()
        return ("timeout", out, err)


def qpdf_opens(path, password, timeout, linearized=False):
    """(ok, pages, message): qpdf --check passes (warnings allowed) and the page count."""
    pw = ["--password=" + password] if password else []
    rc, out, err = run(["qpdf", "--check"] + pw + [path], timeout)
    if rc not in (0, 3):
        return (False, None, "qpdf --check: %s" % rc)
    if linearized:
        rc, out, err = run(["qpdf", "--check-linearization"] + pw + [path], timeout)
        if rc not in (0, 3):
            return (False, None, "qpdf --check-linearization: %s" % rc)
    rc, out, err = run(["qpdf", "--show-npages"] + pw + [path], timeout)
    if rc not in (0, 3):
        return (False, None, "qpdf --show-npages: %s" % rc)
    try:
        return (True, int(out.split()[0]), "")
    except (ValueError, IndexError):
        return (False, None, "qpdf --show-npages: no number")


def input_encrypted(path, timeout, cache):
    """Whether qpdf sees an encryption dictionary in the input (asked once per file)."""
    if "encrypted" not in cache:
        rc, out, _ = run(["qpdf", "--show-encryption", path], timeout)
        cache["encrypted"] = rc in (0, 3) and b"File is not encrypted" not in out
    return cache["encrypted"]


def render(path, password, workdir, tag, pages, dpi, timeout):
    """The PPM bytes of the first pages, or None when pdftoppm fails."""
    base = os.path.join(workdir, tag)
    pw = ["-upw", password] if password else []
    rc, _, _ = run(["pdftoppm", "-r", str(dpi), "-f", "1", "-l", str(pages)] + pw + [path, base],
                   timeout)
    if rc != 0:
        return None
    names = sorted(n for n in os.listdir(workdir) if n.startswith(tag + "-") and n.endswith(".ppm"))
    data = []
    for n in names:
        with open(os.path.join(workdir, n), "rb") as f:
            data.append(f.read())
        os.unlink(os.path.join(workdir, n))
    return data


class Result:
    def __init__(self, name):
        self.name = name
        self.checks = {}  # (mode, check) -> (status, reason); status in pass/fail/skip/owner
        self.answers = {}  # mode -> return code of a check or conversion

    def set(self, mode, check, status, reason=""):
        self.checks[(mode, check)] = (status, reason)


def linearize_with_streams(rel):
    """Half the files are linearised with cross-reference and object streams, the others with
    tables: both layouts are swept without a mode of their own."""
    return zlib.crc32(rel.encode("utf-8")) % 2 == 1


IMAGE_SUBTYPE = re.compile(rb"/Subtype\s*/Image(?![A-Za-z0-9])")


def has_image_xobjects(path):
    """Whether the file's bytes hold /Subtype /Image: image XObjects are streams, whose
    dictionaries are never inside object streams (nor encrypted), so nearly every one shows."""
    try:
        with open(path, "rb") as f:
            return IMAGE_SUBTYPE.search(f.read()) is not None
    except OSError:
        return False


def folder_target(rel):
    """The conversion mode of the file's own target: its veraPDF top folder's, else PDF/A-1b."""
    parts = rel.split(os.sep)
    if len(parts) > 2 and parts[0] == "verapdf":
        return FOLDER_TARGETS.get(parts[1], "pdfa1b")
    return "pdfa1b"


def stable_bit(tag, rel):
    return zlib.crc32((tag + ":" + rel).encode("utf-8")) % 2 == 1


def conversion_modes(rel, full):
    """The conversions of a file: its folder's target for a veraPDF file and PDF/A-1b or -2b for
    the others; with full, every listed target and the folder's own."""
    own = folder_target(rel)
    if full:
        return tuple(m for m in TARGETS if m in FULL_TARGETS or m == own)
    if rel.startswith("verapdf" + os.sep):
        return (own,)
    return ("pdfa2b" if stable_bit("target", rel) else "pdfa1b",)


def sanitizer_env():
    """The environment of every varnel process: sanitizer reports end it with their own exit
    codes, and no password file is inherited."""
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = "detect_leaks=1:halt_on_error=1:abort_on_error=0:exitcode=86:" \
                          "allocator_may_return_null=1:handle_abort=1"
    env["UBSAN_OPTIONS"] = "halt_on_error=1:print_stacktrace=1:exitcode=87"
    env["LSAN_OPTIONS"] = "exitcode=88"
    env.pop("VARNEL_PASSWORD_FILE", None)
    return env


def with_profiles(env):
    """env with the colour profiles that are installed."""
    env = dict(env)
    for key, path in PROFILES.items():
        if os.path.exists(path):
            env[key] = path
    return env


def corpus_files(corpus, sets, only=None):
    """The sorted PDF files of the corpus sets, relative to the corpus (matching only, if given)."""
    files = []
    for s in sets:
        for d, _, names in os.walk(os.path.join(corpus, s)):
            files += [os.path.relpath(os.path.join(d, n), corpus)
                      for n in names if n.lower().endswith(".pdf")]
    files.sort()
    return [f for f in files if re.search(only, f)] if only else files


def crash_reason(rc, text, timeout):
    """Why a varnel process counts as crashed (a hang, a sanitizer report, an exit code other
    than 0 or 1), or None."""
    mark = next((m for m in SANITIZER_MARKS if m in text), None)
    if rc == "timeout":
        return "hang (> %ds)" % timeout
    if mark:
        return "sanitizer: " + mark
    if rc not in (0, 1):
        return "exit %s" % rc
    return None


def target_word(mode):
    return str(TARGETS[mode][1] << 24)


def run_varnel(args, res, mode, cmd, env, rel, what=""):
    """Runs one varnel process and records the mode's crash check (a later process of the mode,
    named by what, only records a failure); returns (finished, code, stderr): finished is false
    after a crash, hang or sanitizer report."""
    rc, stdout, stderr = run(cmd, args.timeout, env)
    text = stderr.decode("latin-1")
    why = crash_reason(rc, text, args.timeout)
    if why and why.startswith("sanitizer") and args.verbose:
        sys.stderr.write("=== %s %s %s\n%s\n" % (rel, mode, what, text[-4000:]))
    if why:
        res.set(mode, "crash", "fail", what + why)
        return (False, None, text)
    if not what:
        res.set(mode, "crash", "pass")
    try:
        code = int(stdout.split()[0])
    except (ValueError, IndexError):
        code = None
    return (True, code, text)


def message_codes(text):
    codes = sorted(set(int(c) for c in CHECK_CODE.findall(text)))
    return " ".join(str(c) for c in codes[:12]) or "none"


def keep_output(args, mode, rel, out):
    dest = os.path.join(args.keep, mode, rel)
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    shutil.copyfile(out, dest)


def sweep_conversion(args, res, rel, path, mode, work, env, opened, in_pages, cache):
    """One conversion: crash, qpdf (output opens with the input's pages) and recheck."""
    out = os.path.join(work, mode + ".pdf")
    linearized = stable_bit("linearize", rel)
    if linearized:
        cmd = [args.varnel, "save", path, out, TARGETS[mode][0], "Linearize"]
    else:
        cmd = [args.varnel, "pdfa", path, out, target_word(mode)]
    finished, code, _ = run_varnel(args, res, mode, cmd, env, rel)
    if not finished:
        return
    written = code in (0, -1) and os.path.exists(out)
    if code == ACCESS_RIGHTS and input_encrypted(path, args.tool_timeout, cache):
        res.set(mode, "qpdf", "owner")
    elif not opened:
        res.set(mode, "qpdf", "skip")
    elif not written:
        res.set(mode, "qpdf", "fail", "return code %s, no output" % code)
    else:
        ok, out_pages, why = qpdf_opens(out, None, args.tool_timeout, linearized)
        if not ok:
            res.set(mode, "qpdf", "fail", "output: " + why)
        elif out_pages != in_pages:
            res.set(mode, "qpdf", "fail", "pages %s -> %s" % (in_pages, out_pages))
        else:
            res.set(mode, "qpdf", "pass")
    if code == 0 and written:
        res.answers[mode] = 0
        finished, again, text = run_varnel(args, res, mode,
                                           [args.varnel, "check", out, target_word(mode)],
                                           env, rel, "recheck: ")
        if finished:
            if again == 0:
                res.set(mode, "recheck", "pass")
            else:
                res.set(mode, "recheck", "fail",
                        "answers %s, codes %s" % (again, message_codes(text)))
        if args.keep:
            keep_output(args, mode, rel, out)
    else:
        res.answers[mode] = code
    if os.path.exists(out):
        os.unlink(out)


def sweep_file(args, rel, modes, do_render, env_base):
    path = os.path.join(args.corpus, rel)
    if "images" in modes and not has_image_xobjects(path):
        modes = tuple(m for m in modes if m != "images")
    res = Result(rel)
    cache = {}
    work = tempfile.mkdtemp(prefix="sweep-", dir=args.tmp)
    try:
        opened, in_pages, _ = qpdf_opens(path, None, args.tool_timeout)
        in_ppm = None
        if do_render and opened and any(m in MODES and m != "images" for m in modes):
            in_ppm = render(path, None, work, "in", args.pages, args.dpi, args.tool_timeout)
        for mode in modes:
            if mode == "check":
                finished, code, _ = run_varnel(
                    args, res, mode,
                    [args.varnel, "check", path, target_word(folder_target(rel))], env_base, rel)
                if finished:
                    res.answers[mode] = code
                continue
            if mode in TARGETS:
                env = with_profiles(env_base)
                sweep_conversion(args, res, rel, path, mode, work, env, opened, in_pages, cache)
                continue
            out = os.path.join(work, mode + ".pdf")
            env = dict(env_base)
            password = None
            if mode == "plain":
                cmd = [args.varnel, "save", path, out]
            elif mode == "xref":
                cmd = [args.varnel, "save", path, out, "XRef", "CompressObjects"]
            elif mode == "sec256":
                password = USER_PASSWORD
                pwfile = os.path.join(work, "password")
                with open(pwfile, "w") as f:
                    f.write(password + "\n")
                env["VARNEL_PASSWORD_FILE"] = pwfile
                cmd = [args.varnel, "save", path, out, "Sec256", "OwnerPassword:" + OWNER_PASSWORD]
            elif mode == "images":
                cmd = [args.varnel, "save", path, out] + IMAGE_ITEMS
                if linearize_with_streams(rel):
                    cmd.append("ImagesToGray")
            elif linearize_with_streams(rel):
                cmd = [args.varnel, "save", path, out, "Linearize", "XRef", "CompressObjects"]
            else:
                cmd = [args.varnel, "linearize", path, out]
            finished, code, _ = run_varnel(args, res, mode, cmd, env, rel)
            if not finished:
                continue
            if not opened:
                res.set(mode, "qpdf", "skip")
                continue
            if code == ACCESS_RIGHTS and input_encrypted(path, args.tool_timeout, cache):
                res.set(mode, "qpdf", "owner")
                continue
            if code != 0:
                res.set(mode, "qpdf", "fail", "return code %s" % code)
                continue
            ok, out_pages, why = qpdf_opens(out, password, args.tool_timeout, mode == "linearize")
            if not ok:
                res.set(mode, "qpdf", "fail", "output: " + why)
                continue
            if out_pages != in_pages:
                res.set(mode, "qpdf", "fail", "pages %s -> %s" % (in_pages, out_pages))
                continue
            res.set(mode, "qpdf", "pass")
            if in_ppm is not None and mode != "images":
                out_ppm = render(out, password, work, "out", args.pages, args.dpi,
                                 args.tool_timeout)
                if out_ppm is None:
                    res.set(mode, "render", "fail", "pdftoppm fails on the output")
                elif out_ppm != in_ppm:
                    diff = [i + 1 for i in range(max(len(in_ppm), len(out_ppm)))
                            if i >= len(in_ppm) or i >= len(out_ppm) or in_ppm[i] != out_ppm[i]]
                    res.set(mode, "render", "fail", "page %s differs" % diff[0])
                else:
                    res.set(mode, "render", "pass")
            if os.path.exists(out):
                os.unlink(out)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return res


CHECKS = ("crash", "qpdf", "recheck", "render")


def load_expectations(path):
    """(file, mode, check) -> reason; lines 'FILE MODE CHECK REASON...' (MODE '*': every mode,
    'pdfa*': every conversion; a FILE with spaces in double quotes)."""
    exp = {}
    if not os.path.exists(path):
        return exp
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            name = None
            if line.startswith('"'):
                end = line.find('"', 1)
                if end > 1:
                    name, line = line[1:end], line[end + 1:]
            parts = ([name] if name else []) + line.split(None, 3 if name is None else 2)
            if len(parts) < 4:
                raise SystemExit("expectations: bad line: " + line)
            if parts[1] not in ALL_MODES + ("*", "pdfa*") or parts[2] not in CHECKS[1:]:
                raise SystemExit("expectations: bad mode or check: " + line)
            exp[(parts[0], parts[1], parts[2])] = parts[3]
    return exp


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--varnel", required=True, help="the sanitizer build's tools/varnel")
    default_corpus = os.environ.get("VARNEL_CORPUS") or os.path.join(here, "..", "..", "..",
                                                                     "shared", "corpus")
    ap.add_argument("--corpus", default=default_corpus)
    ap.add_argument("--all", action="store_true", help="every mode on every file (the default)")
    ap.add_argument("--stride", type=int, default=0,
                    help="quick subset: modes other than plain on every STRIDE-th file only")
    ap.add_argument("--render-sample", type=int, default=240, help="files in the render sample")
    ap.add_argument("--seed", type=int, default=19)
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 8)
    ap.add_argument("--timeout", type=int, default=60, help="seconds per varnel process")
    ap.add_argument("--tool-timeout", type=int, default=60, help="seconds per qpdf/pdftoppm run")
    ap.add_argument("--dpi", type=int, default=20)
    ap.add_argument("--pages", type=int, default=2)
    ap.add_argument("--expectations", default=os.path.join(here, "expectations.txt"))
    ap.add_argument("--only", help="regular expression: only files whose name matches")
    ap.add_argument("--modes", default=",".join(MODES + ("check", "pdfa")),
                    help="comma-separated modes to run (pdfa: every conversion)")
    ap.add_argument("--full", action="store_true",
                    help="every file to every listed conversion target and its folder's own")
    ap.add_argument("--keep", help="keep the outputs of conversions that answered 0 here")
    ap.add_argument("--tmp", default=None)
    ap.add_argument("--verbose", action="store_true", help="print sanitizer reports")
    args = ap.parse_args()
    if not args.corpus or not os.path.isdir(args.corpus):
        print("corpus sweep: no corpus (set VARNEL_CORPUS or --corpus)")
        return 0
    for tool in ("qpdf", "pdftoppm"):
        if not shutil.which(tool):
            print("corpus sweep: %s is missing (scripts/install-deps.sh)" % tool)
            return 1
    chosen = set(m.strip() for m in args.modes.split(",") if m.strip())
    if "pdfa" in chosen:
        chosen |= set(TARGETS)
    chosen.discard("pdfa")
    if chosen - set(ALL_MODES):
        raise SystemExit("unknown modes: " + ", ".join(sorted(chosen - set(ALL_MODES))))
    if args.keep:
        args.keep = os.path.abspath(args.keep)
    args.varnel = os.path.abspath(args.varnel)
    args.corpus = os.path.abspath(args.corpus)

    files = corpus_files(args.corpus, SETS, args.only)
    rng = random.Random(args.seed)
    render_set = set(rng.sample(files, min(args.render_sample, len(files))))

    env = sanitizer_env()

    expectations = load_expectations(args.expectations)  # a bad line stops the run before it starts
    started = time.time()
    results = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = []
        for i, rel in enumerate(files):
            sampled = args.all or args.stride <= 0 or i % args.stride == 0
            if sampled or rel in render_set:
                modes = MODES
            else:
                modes = ("plain",)
            modes += ("check",)
            if sampled:
                modes += conversion_modes(rel, args.full)
            modes = tuple(m for m in modes if m in chosen)
            futures.append(pool.submit(sweep_file, args, rel, modes, rel in render_set, env))
        for f in futures:
            results.append(f.result())
    elapsed = time.time() - started

    used = set()
    fatal = False
    unexpected = False
    for check in CHECKS:
        for mode in ALL_MODES:
            passed, failed, expected, skipped, owner = 0, [], [], 0, 0
            for r in results:
                st = r.checks.get((mode, check))
                if st is None:
                    continue
                status, reason = st
                if status == "pass":
                    passed += 1
                elif status == "skip":
                    skipped += 1
                elif status == "owner":
                    owner += 1
                else:
                    key = (r.name, mode, check)
                    if key not in expectations and mode in TARGETS:
                        key = (r.name, "pdfa*", check)
                    if key not in expectations:
                        key = (r.name, "*", check)
                    if key in expectations and check != "crash":
                        used.add(key)
                        expected.append(r.name)
                    else:
                        failed.append("%s (%s)" % (r.name, reason))
            files_n = passed + len(failed) + len(expected) + skipped + owner
            if files_n == 0:
                continue
            line = "sweep %-7s %-9s files %d, passed %d, failed %d" % (
                check, mode, files_n, passed, len(failed))
            if expected:
                line += ", expected %d" % len(expected)
            if owner:
                line += ", ACCESS_RIGHTS %d (encrypted input, no owner password)" % owner
            if skipped:
                line += ", skipped %d (qpdf rejects the input)" % skipped
            if failed:
                line += ": " + ", ".join(failed)
                if check == "crash":
                    fatal = True
                else:
                    unexpected = True
            print(line)
    for mode in ALL_MODES:
        answers = {}
        for r in results:
            if mode in r.answers:
                answers[r.answers[mode]] = answers.get(r.answers[mode], 0) + 1
        if answers:
            print("sweep answers %-9s files %d: " % (mode, sum(answers.values())) + ", ".join(
                "%s %d" % (code, answers[code])
                for code in sorted(answers, key=lambda c: (c is None, c if c is not None else 0))))
    ran = {}  # file -> the (mode, check) pairs it was checked under
    for r in results:
        ran[r.name] = set(r.checks)
    for key in sorted(set(expectations) - used):
        pairs = ran.get(key[0], set())
        if any(c == key[2] and (key[1] in ("*", m) or (key[1] == "pdfa*" and m in TARGETS))
               for m, c in pairs):
            print("sweep note: expectation no longer needed: %s %s %s" % key)
    print("sweep: %d files in %.0f s with %d workers" % (len(files), elapsed, args.jobs))
    if fatal:
        print("sweep: FAILED (crash, hang or sanitizer report)")
        return 1
    if unexpected:
        print("sweep: FAILED (unexpected check failures)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
