#!/usr/bin/env python3
"""Judges written PDF files by outside tools: the Info dictionary (pdfinfo) and the catalog's
XMP packet (qpdf extracts it, lxml and exempi read it) must agree, the packet must be an
unfiltered UTF-8 packet, and the first page must render as the input's (pdftoppm).

usage: metadata_agree.py PAIRS   (lines "input<TAB>output<TAB>flags"; flags: "kept" for an
output whose packet was kept as it is, "pdf20" for a PDF 2.0 output, whose Info is not kept in
step and which may have no packet, "render" for an output known to render otherwise for reasons
outside the metadata)

Prints one line per disagreement and a tally; exits 1 when anything disagrees.
"""
import datetime
import os
import re
import subprocess
import sys
import tempfile

from lxml import etree

NS = {
    "rdf": "http://www.w3.org/1999/02/22-rdf-syntax-ns#",
    "dc": "http://purl.org/dc/elements/1.1/",
    "xmp": "http://ns.adobe.com/xap/1.0/",
    "pdf": "http://ns.adobe.com/pdf/1.3/",
}
XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"
PDFINFO_KEYS = ("Title", "Subject", "Keywords", "Author", "Creator", "Producer", "CreationDate",
                "ModDate", "Custom Metadata", "Metadata Stream", "Tagged", "UserProperties",
                "Suspects", "Form", "JavaScript", "Pages", "Encrypted", "Page size", "Page rot",
                "File size", "Optimized", "PDF version", "Trapped")
LINE = re.compile(r"^(%s):\s?(.*)$" % "|".join(re.escape(k) for k in PDFINFO_KEYS))


def run(args, binary=False):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
    return r.returncode, r.stdout if binary else r.stdout.decode("utf-8", "replace")


def pdfinfo(path):
    code, out = run(["pdfinfo", "-isodates", "-enc", "UTF-8", path])
    fields, key = {}, None
    for line in out.split("\n"):
        m = LINE.match(line)
        if m:
            key = m.group(1)
            fields[key] = m.group(2)
        elif key in ("Title", "Subject", "Keywords", "Author", "Creator", "Producer"):
            fields[key] += "\n" + line
    return code, fields


def norm(text):
    return " ".join(text.split()) if text is not None else None


def has_info(path):
    _, trailer = run(["qpdf", "--show-object=trailer", path])
    return re.search(r"/Info \d+ \d+ R", trailer) is not None


def catalog_packet(path):
    """The catalog's metadata stream: (dictionary text, decoded bytes, raw bytes) or None."""
    _, trailer = run(["qpdf", "--show-object=trailer", path])
    m = re.search(r"/Root (\d+) (\d+) R", trailer)
    if not m:
        return None
    _, catalog = run(["qpdf", "--show-object=%s,%s" % m.groups(), path])
    m = re.search(r"/Metadata (\d+) (\d+) R", catalog)
    if not m:
        return None
    obj = "--show-object=%s,%s" % m.groups()
    _, dictionary = run(["qpdf", obj, path])
    _, decoded = run(["qpdf", obj, "--filtered-stream-data", path], True)
    _, raw = run(["qpdf", obj, "--raw-stream-data", path], True)
    return dictionary, decoded, raw


def xmp_fields(packet):
    root = etree.fromstring(packet, etree.XMLParser(recover=False, huge_tree=True))
    out = {}

    def texts(tag):
        for d in root.iter("{%s}Description" % NS["rdf"]):
            for p in d.findall(tag, NS):
                yield p
            attr = d.get("{%s}%s" % (NS[tag.split(":")[0]], tag.split(":")[1]))
            if attr is not None:
                yield attr

    def first_text(tag, alt):
        for p in texts(tag):
            if isinstance(p, str):
                return p
            items = p.findall(".//rdf:li", NS)
            if len(p) == 0:
                return p.text or ""
            if not items:
                return None  # an empty array
            if alt:
                for li in items:
                    if li.get(XML_LANG) == "x-default":
                        return li.text or ""
                return items[0].text or ""
            return "; ".join(li.text or "" for li in items)
        return None

    out["Title"] = first_text("dc:title", True)
    out["Subject"] = first_text("dc:description", True)
    out["Author"] = first_text("dc:creator", False)
    out["Keywords"] = first_text("pdf:Keywords", False)
    out["Creator"] = first_text("xmp:CreatorTool", False)
    out["Producer"] = first_text("pdf:Producer", False)
    return out


def instant(text):
    """A date text (ISO 8601 as XMP writes it, or as pdfinfo -isodates does, whose zone may have
    no minutes) as a UTC datetime; a date without a zone is taken as UTC. None when it is no
    date."""
    if not text:
        return None
    t = text.strip()
    m = re.match(r"^(\d{4})(?:-(\d\d)(?:-(\d\d)(?:T(\d\d):(\d\d)(?::(\d\d)(?:\.\d+)?)?"
                 r"(Z|[+-]\d\d(?::?\d\d)?)?)?)?)?$", t)
    if not m:
        return None
    y, mo, d, h, mi, s, z = m.groups()
    try:
        dt = datetime.datetime(int(y), int(mo or 1), int(d or 1), int(h or 0), int(mi or 0),
                               int(s or 0))
    except ValueError:
        return None
    if z and z != "Z":
        sign = 1 if z[0] == "+" else -1
        minutes = z[3:].lstrip(":")
        dt -= sign * datetime.timedelta(hours=int(z[1:3]), minutes=int(minutes or 0))
    return dt


def exempi_get(packet_file, prop):
    code, out = run(["exempi", "-R", "-X", "-g", prop, packet_file])
    return out.strip() if code == 0 and out.strip() else None


def render(path, base):
    code, _ = run(["pdftoppm", "-f", "1", "-l", "1", "-singlefile", "-r", "20", path, base])
    if code != 0 or not os.path.exists(base + ".ppm"):
        return None
    with open(base + ".ppm", "rb") as f:
        data = f.read()
    os.remove(base + ".ppm")
    return data


def main():
    tally = {"files": 0, "agree": 0, "kept": 0, "renders": 0, "render_same": 0,
             "unfiltered_utf8": 0, "disagree": 0, "filtered_in": 0, "utf16_in": 0, "pdf20": 0,
             "no_info": 0, "unstable": 0, "known_render": 0}
    work = tempfile.mkdtemp(prefix="metadata-agree-")
    failures = []
    for line in open(sys.argv[1], encoding="utf-8"):
        parts = line.rstrip("\n").split("\t")
        if len(parts) < 2:
            continue
        src, out, flags = parts[0], parts[1], (parts[2] if len(parts) > 2 else "")
        tally["files"] += 1
        problems = []
        before = render(src, os.path.join(work, "a"))
        if before is not None and render(src, os.path.join(work, "a")) != before:
            tally["unstable"] += 1  # pdftoppm itself renders the input differently each time
        elif before is not None and "render" in flags:
            tally["known_render"] += 1
        elif before is not None:
            tally["renders"] += 1
            if render(out, os.path.join(work, "b")) == before:
                tally["render_same"] += 1
            else:
                problems.append("first page renders differently")
        pdf20 = "pdf20" in flags
        tally["pdf20"] += pdf20
        if "kept" in flags:
            tally["kept"] += 1
        else:
            given = catalog_packet(src)
            if given is not None:
                tally["filtered_in"] += "/Filter" in given[0]
                tally["utf16_in"] += given[1][:2] in (b"\xfe\xff", b"\xff\xfe") or \
                    given[1][:1] == b"\0" or given[1][1:2] == b"\0"
            _, info = pdfinfo(out)
            found = catalog_packet(out)
            if found is None:
                if not pdf20:
                    problems.append("no catalog metadata stream")
            else:
                dictionary, decoded, raw = found
                if "/Filter" in dictionary:
                    problems.append("metadata stream filtered: " + dictionary[:80])
                elif not decoded.startswith(b'<?xpacket begin="\xef\xbb\xbf"'):
                    problems.append("packet is not our UTF-8 packet")
                else:
                    tally["unfiltered_utf8"] += 1
                packet_file = os.path.join(work, "packet.xmp")
                with open(packet_file, "wb") as f:
                    f.write(decoded)
                try:
                    xmp = xmp_fields(decoded)
                except etree.XMLSyntaxError as e:
                    problems.append("packet is not well-formed: %s" % e)
                    xmp = {}
                with_info = has_info(out)
                tally["no_info"] += not with_info
                if pdf20 or not with_info:
                    xmp = {}
                for key in ("Title", "Subject", "Author", "Keywords", "Creator", "Producer"):
                    if key in xmp and norm(info.get(key)) != norm(xmp[key]):
                        if info.get(key) is None and xmp[key] == "":
                            continue
                        problems.append("%s: Info %r, XMP %r" % (key, info.get(key), xmp[key]))
                for key, prop in () if not xmp else (("CreationDate", "xmp:CreateDate"),
                                                     ("ModDate", "xmp:ModifyDate")):
                    a, b = instant(info.get(key)), instant(exempi_get(packet_file, prop))
                    if (a is None) != (b is None) or (a and a != b):
                        problems.append("%s: Info %r, XMP %r" % (key, info.get(key),
                                                                 exempi_get(packet_file, prop)))
        if problems:
            tally["disagree"] += 1
            failures.append("%s: %s" % (out if not src else src, "; ".join(problems)))
        else:
            tally["agree"] += 1
    for f in failures:
        print(f)
    print("compared %(files)d files: %(agree)d agree, %(disagree)d disagree (%(kept)d packets "
          "kept as they were, %(pdf20)d PDF 2.0, %(no_info)d without Info); %(unfiltered_utf8)d unfiltered UTF-8 packets "
          "written (inputs: %(filtered_in)d filtered, %(utf16_in)d UTF-16 or UTF-32); first "
          "pages render the same %(render_same)d of %(renders)d (%(unstable)d inputs render "
          "differently each time, %(known_render)d known writer differences)" % tally)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
