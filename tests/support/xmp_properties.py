#!/usr/bin/python3
"""Compares the top-level XMP properties of packet pairs with lxml.

usage: xmp_properties.py PAIRS_FILE

PAIRS_FILE holds one "INPUT<TAB>OUTPUT" line per pair: a packet as read and the packet written
again from it. An input that is not well-formed XML is skipped. For the others the output must
parse and have the same top-level properties (children and property attributes of the
rdf:Description elements directly inside rdf:RDF), compared by namespace URI and local name:
literals with their language in force, arrays (kind and items), structures (fields),
rdf:resource URIs and rdf:about names; of a property repeated on one node (XMP allows each
once) the first counts. A prefix of the PDF/A identification and extension
schemas bound to another namespace counts as its standard namespace (the reader repairs it).

Prints one line per differing pair and a tally "compared N skipped M differ K"; exits 1 when a
pair differs or an output does not parse.
"""
import re
import sys

from lxml import etree

RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#"
XML = "http://www.w3.org/XML/1998/namespace"
META = "adobe:ns:meta/"
PDFA_NAMESPACES = {
    "pdfaid": "http://www.aiim.org/pdfa/ns/id/",
    "pdfaExtension": "http://www.aiim.org/pdfa/ns/extension/",
    "pdfaField": "http://www.aiim.org/pdfa/ns/field#",
    "pdfaProperty": "http://www.aiim.org/pdfa/ns/property#",
    "pdfaSchema": "http://www.aiim.org/pdfa/ns/schema#",
    "pdfaType": "http://www.aiim.org/pdfa/ns/type#",
}
SYNTAX = {"about", "ID", "nodeID", "parseType", "resource", "datatype", "bagID", "aboutEach",
          "aboutEachPrefix", "li", "type", "RDF", "Description"}
ITEM = re.compile(r"_(\d+)$")


def first_of_each(pairs):
    """XMP allows a property once per node: the first of repeated keys is the one kept."""
    seen = set()
    out = []
    for key, value in pairs:
        if key not in seen:
            seen.add(key)
            out.append((key, value))
    return sorted(out, key=repr)


def split(key):
    if key.startswith("{"):
        ns, local = key[1:].split("}", 1)
        return ns, local
    return RDF, key  # an unprefixed attribute reads as RDF


class Reader:
    def __init__(self, root):
        self.repair = {}
        for e in root.iter():
            if not isinstance(e.tag, str):
                continue
            for prefix, uri in e.nsmap.items():
                if prefix in PDFA_NAMESPACES and uri != PDFA_NAMESPACES[prefix]:
                    self.repair[uri] = PDFA_NAMESPACES[prefix]

    def key(self, name):
        ns, local = split(name)
        return self.repair.get(ns, ns), local

    @staticmethod
    def lang(e):
        while e is not None:
            v = e.get("{%s}lang" % XML)
            if v is not None:
                return v
            e = e.getparent()
        return None

    def property_attrs(self, e):
        out = []
        for name, value in e.attrib.items():
            ns, local = split(name)
            if ns == XML or (ns == RDF and local in SYNTAX):
                continue
            out.append((self.key(name), ("lit", value, self.lang(e))))
        return out

    def node(self, e):
        """A node element: (about, type, fields, items)."""
        ns, local = self.key(e.tag)
        kind = None if (ns, local) == (RDF, "Description") else (ns, local)
        fields = self.property_attrs(e)
        t = e.get("{%s}type" % RDF)
        if t is not None:
            fields.append(((RDF, "type"), ("res", t)))
        items = {}
        counter = 0
        for c in e:
            if not isinstance(c.tag, str):
                continue
            cns, clocal = self.key(c.tag)
            m = ITEM.match(clocal) if cns == RDF else None
            if (cns, clocal) == (RDF, "li"):
                counter += 1
                items[counter] = self.value(c)
            elif m:
                items[int(m.group(1))] = self.value(c)
            else:
                fields.append(((cns, clocal), self.value(c)))
        return ("node", e.get("{%s}about" % RDF), kind, first_of_each(fields),
                sorted(items.items()))

    def value(self, p):
        """The value of a property element."""
        resource = p.get("{%s}resource" % RDF)
        attrs = self.property_attrs(p)
        if resource is not None:
            if not attrs:
                return ("res", resource)
            return ("node", resource, None, first_of_each(attrs), [])
        parse_type = p.get("{%s}parseType" % RDF)
        children = [c for c in p if isinstance(c.tag, str)]
        if parse_type == "Resource":
            fields = []
            for c in children:
                fields.append((self.key(c.tag), self.value(c)))
            return ("node", None, None, first_of_each(attrs + fields), [])
        if parse_type is not None:
            return ("parseType", parse_type)
        if children:
            n = self.node(children[0])
            if n[1] is not None and not n[3] and not n[4] and n[2] is None:
                return ("res", n[1])
            return n
        if attrs:
            return ("node", None, None, first_of_each(attrs), [])
        return ("lit", p.text or "", self.lang(p))

    def top_properties(self, root):
        rdf = root if root.tag == "{%s}RDF" % RDF else root.find(".//{%s}RDF" % RDF)
        if rdf is None:
            return []
        props = []
        for d in rdf:
            if d.tag != "{%s}Description" % RDF:
                continue
            props.extend(self.property_attrs(d))
            for c in d:
                if isinstance(c.tag, str):
                    props.append((self.key(c.tag), self.value(c)))
        return first_of_each(props)


def parse(path):
    parser = etree.XMLParser(resolve_entities=False, no_network=True, huge_tree=True)
    return etree.parse(path, parser).getroot()


def main():
    compared = skipped = differ = 0
    with open(sys.argv[1], encoding="utf-8") as pairs:
        for line in pairs:
            line = line.rstrip("\n")
            if not line:
                continue
            src, dst = line.split("\t")
            try:
                a = parse(src)
            except etree.XMLSyntaxError:
                skipped += 1
                continue
            try:
                b = parse(dst)
            except etree.XMLSyntaxError as e:
                differ += 1
                print("%s: written packet does not parse: %s" % (dst, e))
                continue
            pa = Reader(a).top_properties(a)
            pb = Reader(b).top_properties(b)
            compared += 1
            if pa != pb:
                differ += 1
                only_a = [x for x in pa if x not in pb]
                only_b = [x for x in pb if x not in pa]
                print("%s: properties differ\n  read:    %r\n  written: %r" % (src, only_a[:3],
                                                                             only_b[:3]))
    print("compared %d skipped %d differ %d" % (compared, skipped, differ))
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
