#!/usr/bin/env python3
"""Writes the tagged benchmark input: PAGES pages (default 2,000), each with 40 paragraphs, a 5x4
table (a row of column headers over four rows of data cells) and a link annotation with its
Link element, all in one structure tree with a ParentTree; the first page also has one element
that holds 100,000 MCIDs.

usage: bench/tagged_input.py OUT.pdf [PAGES]
"""
import sys
import zlib

PARAS, ROWS, COLS, BIG = 40, 5, 4, 100_000


def main():
    out = sys.argv[1]
    pages = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    objs = {}  # number -> bytes
    counter = [0]

    def new():
        counter[0] += 1
        return counter[0]

    def stream(entries, data):
        data = zlib.compress(data)
        return b"<< %s /Filter /FlateDecode /Length %d >>\nstream\n%s\nendstream" % (
            entries.encode(), len(data), data)

    catalog, page_tree, root, document, font, metadata = (new() for _ in range(6))
    xmp = (b'<?xpacket begin="\xef\xbb\xbf" id="W5M0MpCehiHzreSzNTczkc9d"?>'
           b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF '
           b'xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
           b'<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/" '
           b'xmlns:pdfuaid="http://www.aiim.org/pdfua/ns/id/">'
           b'<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Tagged benchmark</rdf:li></rdf:Alt>'
           b'</dc:title><pdfuaid:part>1</pdfuaid:part></rdf:Description></rdf:RDF></x:xmpmeta>'
           b'<?xpacket end="w"?>')
    objs[metadata] = b"<< /Type /Metadata /Subtype /XML /Length %d >>\nstream\n%s\nendstream" % (
        len(xmp), xmp)
    objs[font] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
    page_refs, doc_kids, nums = [], [], []
    for p in range(pages):
        page, content, annot, parents = new(), new(), new(), new()
        page_refs.append(page)
        mcid_elems = []  # element of each MCID of the page, in order
        ops = [b"BT /F1 9 Tf 72 760 Td 11 TL"]

        def marked(tag, elem, text):
            ops.append(b"/%s << /MCID %d >> BDC (%s) Tj T* EMC" % (tag, len(mcid_elems), text))
            mcid_elems.append(elem)

        for i in range(PARAS):
            e = new()
            objs[e] = b"<< /Type /StructElem /S /P /P %d 0 R /Pg %d 0 R /K %d >>" % (
                document, page, len(mcid_elems))
            doc_kids.append(e)
            marked(b"P", e, b"Paragraph %d of page %d." % (i + 1, p + 1))
        table = new()
        doc_kids.append(table)
        row_refs = []
        for r in range(ROWS):
            tr = new()
            row_refs.append(tr)
            cells = []
            for c in range(COLS):
                cell = new()
                cells.append(cell)
                kind = b"TH" if r == 0 else b"TD"
                attr = b" /A << /O /Table /Scope /Column >>" if r == 0 else b""
                objs[cell] = b"<< /Type /StructElem /S /%s /P %d 0 R /Pg %d 0 R /K %d%s >>" % (
                    kind, tr, page, len(mcid_elems), attr)
                marked(kind, cell, b"cell %d.%d" % (r, c))
            objs[tr] = b"<< /Type /StructElem /S /TR /P %d 0 R /K [%s] >>" % (
                table, b" ".join(b"%d 0 R" % x for x in cells))
        objs[table] = b"<< /Type /StructElem /S /Table /P %d 0 R /K [%s] >>" % (
            document, b" ".join(b"%d 0 R" % x for x in row_refs))
        link = new()
        doc_kids.append(link)
        objs[link] = (b"<< /Type /StructElem /S /Link /P %d 0 R /Pg %d 0 R /K [%d "
                      b"<< /Type /OBJR /Obj %d 0 R >>] >>" % (document, page, len(mcid_elems),
                                                             annot))
        marked(b"Link", link, b"A link")
        if p == 0:
            big = new()
            doc_kids.append(big)
            first = len(mcid_elems)
            for _ in range(BIG):
                ops.append(b"/P << /MCID %d >> BDC EMC" % len(mcid_elems))
                mcid_elems.append(big)
            objs[big] = b"<< /Type /StructElem /S /P /P %d 0 R /Pg %d 0 R /K [%s] >>" % (
                document, page, b" ".join(b"%d" % m for m in range(first, first + BIG)))
        ops.append(b"ET")
        objs[content] = stream("", b"\n".join(ops))
        objs[parents] = b"[%s]" % b" ".join(b"%d 0 R" % e for e in mcid_elems)
        nums.append((p, parents))
        nums.append((pages + p, link))
        objs[annot] = (b"<< /Type /Annot /Subtype /Link /Rect [72 20 144 32] /Border [0 0 0] /F 4 "
                       b"/Contents (A link) /StructParent %d /A << /S /URI /URI "
                       b"(https://example.com/) >> >>" % (pages + p))
        objs[page] = (b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Tabs /S "
                      b"/Resources << /Font << /F1 %d 0 R >> >> /Contents %d 0 R /Annots [%d 0 R] "
                      b"/StructParents %d >>" % (page_tree, font, content, annot, p))
    objs[document] = b"<< /Type /StructElem /S /Document /P %d 0 R /K [%s] >>" % (
        root, b" ".join(b"%d 0 R" % e for e in doc_kids))
    objs[root] = b"<< /Type /StructTreeRoot /K %d 0 R /ParentTree << /Nums [%s] >> " \
                 b"/ParentTreeNextKey %d >>" % (
                     document, b" ".join(b"%d %d 0 R" % n for n in sorted(nums)), 2 * pages)
    objs[page_tree] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (
        b" ".join(b"%d 0 R" % r for r in page_refs), pages)
    objs[catalog] = (b"<< /Type /Catalog /Pages %d 0 R /StructTreeRoot %d 0 R /Metadata %d 0 R "
                     b"/Lang (en-US) /MarkInfo << /Marked true >> "
                     b"/ViewerPreferences << /DisplayDocTitle true >> >>" % (
                         page_tree, root, metadata))
    with open(out, "wb") as f:
        f.write(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
        offsets = []
        for n in range(1, counter[0] + 1):
            offsets.append(f.tell())
            f.write(b"%d 0 obj\n%s\nendobj\n" % (n, objs[n]))
        xref = f.tell()
        f.write(b"xref\n0 %d\n0000000000 65535 f \n" % (counter[0] + 1))
        for o in offsets:
            f.write(b"%010d 00000 n \n" % o)
        f.write(b"trailer\n<< /Size %d /Root %d 0 R /ID [<%s> <%s>] >>\nstartxref\n%d\n%%%%EOF\n" % (
            counter[0] + 1, catalog, b"0" * 32, b"0" * 32, xref))


if __name__ == "__main__":
    main()
