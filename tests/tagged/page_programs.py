#!/usr/bin/env python3
"""Writes page-structure programs for an untagged PDF from its decoded content (through
`qpdf --json`): every string shown becomes a paragraph of its own, every image drawn a figure
with the alternate text "Image N". One line per page, "PAGE: N N ...", on standard output.

Strings and images are counted as the tagger counts them: each Tj, ' and " one string, each
string of a TJ array one, each image XObject drawn and each inline image one, forms followed
where they are drawn (each drawing again). Prints "SKIP reason" for a tagged or unreadable file.
"""
import base64
import json
import re
import subprocess
import sys

REF = re.compile(r"^(\d+) (\d+) R$")
WHITE = b"\x00\t\n\x0c\r "
DELIM = b"()<>[]{}/%"
MAX_FORM_DEPTH = 20


def lex(data):
    """Tokens (kind, value) of content: str, name, open, close, other (numbers, keywords)."""
    i, n = 0, len(data)
    while i < n:
        c = data[i:i + 1]
        if c in WHITE and c:
            i += 1
        elif c == b"%":
            while i < n and data[i] not in b"\r\n":
                i += 1
        elif c == b"(":
            depth, i = 1, i + 1
            while i < n and depth:
                if data[i:i + 1] == b"\\":
                    i += 2
                    continue
                if data[i:i + 1] == b"(":
                    depth += 1
                elif data[i:i + 1] == b")":
                    depth -= 1
                i += 1
            yield ("str", None)
        elif data[i:i + 2] in (b"<<", b">>"):
            yield ("other", data[i:i + 2])
            i += 2
        elif c == b"<":
            j = data.find(b">", i)
            i = n if j < 0 else j + 1
            yield ("str", None)
        elif c == b"[":
            yield ("open", None)
            i += 1
        elif c == b"]":
            yield ("close", None)
            i += 1
        elif c == b"/":
            j = i + 1
            while j < n and data[j] not in WHITE and data[j] not in DELIM:
                j += 1
            yield ("name", re.sub(rb"#([0-9a-fA-F]{2})",
                                  lambda m: bytes([int(m.group(1), 16)]), data[i + 1:j]))
            i = j
        elif c in b")>{}":
            i += 1
        else:
            j = i
            while j < n and data[j] not in WHITE and data[j] not in DELIM:
                j += 1
            word = data[i:j]
            i = j
            if word == b"ID":
                # Inline image data up to an EI standing alone.
                m = re.compile(rb"\sEI(?=[\s]|$)").search(data, i + 1)
                i = n if not m else m.end()
                yield ("image", None)
                continue
            yield ("other", word)


class Doc:
    def __init__(self, path):
        out = subprocess.run(["qpdf", "--json=2", "--json-key=qpdf", "--json-stream-data=inline",
                              "--decode-level=generalized", path], capture_output=True)
        if out.returncode not in (0, 3):
            raise RuntimeError("qpdf --json failed")
        self.objects = json.loads(out.stdout)["qpdf"][1]

    def resolve(self, v, depth=0):
        while isinstance(v, str) and REF.match(v) and depth < 64:
            e = self.objects.get("obj:" + v)
            if e is None:
                return None
            v = e["value"] if "value" in e else e["stream"]["dict"]
            depth += 1
        return v

    def data(self, v):
        e = self.objects.get("obj:" + v) if isinstance(v, str) else None
        if not e or "stream" not in e or e["stream"].get("data") is None:
            return b""
        return base64.b64decode(e["stream"]["data"])


def count(doc, data, resources, chain, totals):
    xobjects = doc.resolve((resources or {}).get("/XObject")) or {}
    operands = []
    array = None
    for kind, value in lex(data):
        if kind == "open":
            array = 0
        elif kind == "close":
            operands.append(("array", array or 0))
            array = None
        elif array is not None:
            if kind == "str":
                array += 1
        elif kind == "image":
            totals[1] += 1
            operands = []
        elif kind == "other" and value not in (b"<<", b">>", b"true", b"false", b"null", b"BI") \
                and not re.match(rb"^[+\-.0-9]", value):
            op = value
            last = operands[-1] if operands else None
            if op in (b"Tj", b"'", b'"') and last and last[0] == "str":
                totals[0] += 1
            elif op == b"TJ" and last and last[0] == "array":
                totals[0] += last[1]
            elif op == b"Do" and last and last[0] == "name" and isinstance(xobjects, dict):
                ref = xobjects.get("/" + last[1].decode("latin-1"))
                x = doc.resolve(ref)
                if isinstance(x, dict) and x.get("/Subtype") == "/Image":
                    totals[1] += 1
                elif isinstance(x, dict) and x.get("/Subtype") == "/Form" and \
                        ref not in chain and len(chain) < MAX_FORM_DEPTH:
                    own = doc.resolve(x.get("/Resources"))
                    count(doc, doc.data(ref), own if isinstance(own, dict) else resources,
                          chain + [ref], totals)
            operands = []
        else:
            operands.append((kind, value))


def main():
    doc = Doc(sys.argv[1])
    trailer = doc.objects.get("trailer", {}).get("value", {})
    catalog = doc.resolve(trailer.get("/Root")) or {}
    if "/StructTreeRoot" in catalog:
        print("SKIP tagged")
        return
    pages = []

    def walk(ref, inherited, depth):
        node = doc.resolve(ref)
        if not isinstance(node, dict) or depth > 64:
            return
        kids = doc.resolve(node.get("/Kids"))
        if isinstance(kids, list):
            for kid in kids:
                walk(kid, node.get("/Resources", inherited), depth + 1)
        else:
            pages.append((node, doc.resolve(node.get("/Resources", inherited))))

    walk(catalog.get("/Pages"), None, 0)
    for index, (page, resources) in enumerate(pages):
        contents = doc.resolve(page.get("/Contents"))
        refs = contents if isinstance(contents, list) else [page.get("/Contents")]
        data = b"\n".join(doc.data(r) for r in refs)
        totals = [0, 0]
        count(doc, data, resources if isinstance(resources, dict) else None, [], totals)
        program = []
        for s in range(totals[0]):
            program += [s, 9999999, -6]
        for i in range(totals[1]):
            program += [-7, i, -8] + [ord(c) for c in "Image %d" % (i + 1)]
        print("%d: %s" % (index, " ".join(map(str, program))))


if __name__ == "__main__":
    try:
        main()
    except Exception as e:  # qpdf cannot read it, or it is not a PDF we can walk
        print("SKIP " + str(e)[:80])
