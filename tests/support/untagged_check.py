#!/usr/bin/env python3
"""Checks through `qpdf --json` that PDF files carry no tags.

For each file prints one line, "OK <path>" or "FAIL <path>: <what is left>". Untagged means:
the catalog has no /StructTreeRoot and no /MarkInfo /Marked; no page has /StructParents;
no annotation that has a /Subtype has /StructParent; the content of every page, and of every
form XObject that content draws (found through the names before Do), has no /MCID, and no
such form has /StructParent or /StructParents.
"""
import base64
import json
import re
import subprocess
import sys

REF = re.compile(r"^(\d+) (\d+) R$")
# A name operand and Do, in decoded content.
DO = re.compile(rb"/([^\s/\[\]<>(){}%]+)\s*Do(?![^\s/\[\]<>(){}%])")


def name_key(raw):
    """The JSON key of a content name ("#xx" decoded)."""
    text = re.sub(rb"#([0-9a-fA-F]{2})", lambda m: bytes([int(m.group(1), 16)]), raw)
    return "/" + text.decode("latin-1")


class Doc:
    def __init__(self, path):
        out = subprocess.run(
            ["qpdf", "--json=2", "--json-key=qpdf", "--json-stream-data=inline",
             "--decode-level=generalized", path],
            capture_output=True)
        if out.returncode not in (0, 3):
            raise RuntimeError("qpdf --json failed: " + out.stderr.decode(errors="replace")[:200])
        objects = json.loads(out.stdout)["qpdf"][1]
        self.objects = objects
        self.trailer = objects.get("trailer", {}).get("value", {})

    def entry(self, ref):
        return self.objects.get("obj:" + ref)

    def resolve(self, v, depth=0):
        while isinstance(v, str) and REF.match(v) and depth < 64:
            e = self.entry(v)
            if e is None:
                return None
            v = e["value"] if "value" in e else e["stream"]["dict"]
            depth += 1
        return v

    def stream(self, v):
        """(dictionary, decoded bytes or None) of a stream reference."""
        if not isinstance(v, str) or not REF.match(v):
            return None, None
        e = self.entry(v)
        if not e or "stream" not in e:
            return None, None
        s = e["stream"]
        data = s.get("data")
        return s["dict"], (base64.b64decode(data) if data is not None else None)


def check(path):
    doc = Doc(path)
    faults = []
    catalog = doc.resolve(doc.trailer.get("/Root")) or {}
    if "/StructTreeRoot" in catalog:
        faults.append("/StructTreeRoot")
    mark_info = doc.resolve(catalog.get("/MarkInfo"))
    if isinstance(mark_info, dict) and "/Marked" in mark_info:
        faults.append("/MarkInfo /Marked")

    seen_forms = set()

    def content_faults(data, resources, what):
        if data is None:
            return
        if b"/MCID" in data:
            faults.append("/MCID in " + what)
        xobjects = doc.resolve((resources or {}).get("/XObject")) or {}
        for m in DO.finditer(data):
            ref = xobjects.get(name_key(m.group(1))) if isinstance(xobjects, dict) else None
            d, form_data = doc.stream(ref)
            if d is None or d.get("/Subtype") != "/Form" or ref in seen_forms:
                continue
            seen_forms.add(ref)
            for key in ("/StructParent", "/StructParents"):
                if key in d:
                    faults.append(key + " on form " + ref)
            own = doc.resolve(d.get("/Resources"))
            content_faults(form_data, own if isinstance(own, dict) else resources, "form " + ref)

    def walk(node_ref, inherited, depth):
        node = doc.resolve(node_ref)
        if not isinstance(node, dict) or depth > 64:
            return
        resources = doc.resolve(node.get("/Resources", inherited))
        kids = doc.resolve(node.get("/Kids"))
        if isinstance(kids, list):
            for kid in kids:
                walk(kid, node.get("/Resources", inherited), depth + 1)
            return
        if "/StructParents" in node:
            faults.append("/StructParents on page " + str(node_ref))
        for a in doc.resolve(node.get("/Annots")) or []:
            annot = doc.resolve(a)
            if isinstance(annot, dict) and "/Subtype" in annot and "/StructParent" in annot:
                faults.append("/StructParent on annotation " + str(a))
        contents = doc.resolve(node.get("/Contents"))
        refs = contents if isinstance(contents, list) else [node.get("/Contents")]
        data = b"".join(doc.stream(r)[1] or b"" for r in refs) + b"\n"
        content_faults(data, resources if isinstance(resources, dict) else None,
                       "page " + str(node_ref))

    walk(catalog.get("/Pages"), None, 0)
    return faults


def main():
    for path in sys.argv[1:]:
        try:
            faults = check(path)
        except Exception as e:  # a file qpdf cannot read is a fault too
            faults = [str(e)]
        if faults:
            print("FAIL %s: %s" % (path, "; ".join(sorted(set(faults)))))
        else:
            print("OK " + path)


if __name__ == "__main__":
    main()
