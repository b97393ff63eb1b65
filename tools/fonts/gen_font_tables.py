#!/usr/bin/env python3
"""Writes src/fonts/font_tables_data.cpp: the glyph list, the glyph-name table, the four PDF
encodings and the CFF string, charset and encoding tables.

Sources: the Adobe Glyph List and the Zapf Dingbats list of Debian's aglfn package, the
standard Macintosh glyph order, the CFF standard strings and charsets and Adobe
StandardEncoding as fontTools ships them, the Windows-1252 and Mac OS Roman code pages of
Python's codecs, and the expert encodings written out below. Run it with the Debian python3
(which sees python3-fonttools):

    /usr/bin/python3 tools/fonts/gen_font_tables.py > src/fonts/font_tables_data.cpp
"""
import sys

import fontTools.cffLib as cff
from fontTools.encodings.StandardEncoding import StandardEncoding
from fontTools.ttLib.standardGlyphOrder import standardGlyphOrder

AGL = "/usr/share/aglfn/glyphlist.txt"
ZAPF = "/usr/share/aglfn/zapfdingbats.txt"
AGLFN = "/usr/share/aglfn/aglfn.txt"

RANGES = [(0x20, 0x6FF), (0x1E00, 0x1EFF), (0x2000, 0x27FF), (0xF600, 0xF8FF), (0xFB00, 0xFEFF)]


def read_list(path):
    out = []
    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        name, values = line.split(";")[:2]
        out.append((name, int(values.split()[0], 16)))
    return out


def in_ranges(u):
    return any(lo <= u <= hi for lo, hi in RANGES)


# MacExpertEncoding and the expert encoding of Type 1 and CFF fonts, as octal code -> name.
MAC_EXPERT = """
040 space 041 exclamsmall 042 Hungarumlautsmall 043 centoldstyle 044 dollaroldstyle
045 dollarsuperior 046 ampersandsmall 047 Acutesmall 050 parenleftsuperior
051 parenrightsuperior 052 twodotenleader 053 onedotenleader 054 comma 055 hyphen 056 period
057 fraction 060 zerooldstyle 061 oneoldstyle 062 twooldstyle 063 threeoldstyle
064 fouroldstyle 065 fiveoldstyle 066 sixoldstyle 067 sevenoldstyle 070 eightoldstyle
071 nineoldstyle 072 colon 073 semicolon 075 threequartersemdash 077 questionsmall
104 Ethsmall 107 onequarter 110 onehalf 111 threequarters 112 oneeighth 113 threeeighths
114 fiveeighths 115 seveneighths 116 onethird 117 twothirds 126 ff 127 fi 130 fl 131 ffi
132 ffl 133 parenleftinferior 135 parenrightinferior 136 Circumflexsmall 137 hypheninferior
140 Gravesmall 141 Asmall 142 Bsmall 143 Csmall 144 Dsmall 145 Esmall 146 Fsmall 147 Gsmall
150 Hsmall 151 Ismall 152 Jsmall 153 Ksmall 154 Lsmall 155 Msmall 156 Nsmall 157 Osmall
160 Psmall 161 Qsmall 162 Rsmall 163 Ssmall 164 Tsmall 165 Usmall 166 Vsmall 167 Wsmall
170 Xsmall 171 Ysmall 172 Zsmall 173 colonmonetary 174 onefitted 175 rupiah 176 Tildesmall
201 asuperior 202 centsuperior 207 Aacutesmall 210 Agravesmall 211 Acircumflexsmall
212 Adieresissmall 213 Atildesmall 214 Aringsmall 215 Ccedillasmall 216 Eacutesmall
217 Egravesmall 220 Ecircumflexsmall 221 Edieresissmall 222 Iacutesmall 223 Igravesmall
224 Icircumflexsmall 225 Idieresissmall 226 Ntildesmall 227 Oacutesmall 230 Ogravesmall
231 Ocircumflexsmall 232 Odieresissmall 233 Otildesmall 234 Uacutesmall 235 Ugravesmall
236 Ucircumflexsmall 237 Udieresissmall 241 eightsuperior 242 fourinferior 243 threeinferior
244 sixinferior 245 eightinferior 246 seveninferior 247 Scaronsmall 251 centinferior
252 twoinferior 254 Dieresissmall 256 Caronsmall 257 osuperior 260 fiveinferior
262 commainferior 263 periodinferior 264 Yacutesmall 266 dollarinferior 271 Thornsmall
273 nineinferior 274 zeroinferior 275 Zcaronsmall 276 AEsmall 277 Oslashsmall
300 questiondownsmall 301 oneinferior 302 Lslashsmall 311 Cedillasmall 317 OEsmall
320 figuredash 321 hyphensuperior 326 exclamdownsmall 330 Ydieresissmall 332 onesuperior
333 twosuperior 334 threesuperior 335 foursuperior 336 fivesuperior 337 sixsuperior
340 sevensuperior 341 ninesuperior 342 zerosuperior 344 esuperior 345 rsuperior 346 tsuperior
351 isuperior 352 ssuperior 353 dsuperior 361 lsuperior 362 Ogoneksmall 363 Brevesmall
364 Macronsmall 365 bsuperior 366 nsuperior 367 msuperior 370 commasuperior
371 periodsuperior 372 Dotaccentsmall 373 Ringsmall
"""

EXPERT = """
040 space 041 exclamsmall 042 Hungarumlautsmall 044 dollaroldstyle 045 dollarsuperior
046 ampersandsmall 047 Acutesmall 050 parenleftsuperior 051 parenrightsuperior
052 twodotenleader 053 onedotenleader 054 comma 055 hyphen 056 period 057 fraction
060 zerooldstyle 061 oneoldstyle 062 twooldstyle 063 threeoldstyle 064 fouroldstyle
065 fiveoldstyle 066 sixoldstyle 067 sevenoldstyle 070 eightoldstyle 071 nineoldstyle
072 colon 073 semicolon 074 commasuperior 075 threequartersemdash 076 periodsuperior
077 questionsmall 101 asuperior 102 bsuperior 103 centsuperior 104 dsuperior 105 esuperior
111 isuperior 114 lsuperior 115 msuperior 116 nsuperior 117 osuperior 122 rsuperior
123 ssuperior 124 tsuperior 126 ff 127 fi 130 fl 131 ffi 132 ffl 133 parenleftinferior
135 parenrightinferior 136 Circumflexsmall 137 hyphensuperior 140 Gravesmall 141 Asmall
142 Bsmall 143 Csmall 144 Dsmall 145 Esmall 146 Fsmall 147 Gsmall 150 Hsmall 151 Ismall
152 Jsmall 153 Ksmall 154 Lsmall 155 Msmall 156 Nsmall 157 Osmall 160 Psmall 161 Qsmall
162 Rsmall 163 Ssmall 164 Tsmall 165 Usmall 166 Vsmall 167 Wsmall 170 Xsmall 171 Ysmall
172 Zsmall 173 colonmonetary 174 onefitted 175 rupiah 176 Tildesmall 241 exclamdownsmall
242 centoldstyle 243 Lslashsmall 246 Scaronsmall 247 Zcaronsmall 250 Dieresissmall
251 Brevesmall 252 Caronsmall 254 Dotaccentsmall 257 Macronsmall 262 figuredash
263 hypheninferior 266 Ogoneksmall 267 Ringsmall 270 Cedillasmall 274 onequarter
275 onehalf 276 threequarters 277 questiondownsmall 300 oneeighth 301 threeeighths
302 fiveeighths 303 seveneighths 304 onethird 305 twothirds 310 zerosuperior
311 onesuperior 312 twosuperior 313 threesuperior 314 foursuperior 315 fivesuperior
316 sixsuperior 317 sevensuperior 320 eightsuperior 321 ninesuperior 322 zeroinferior
323 oneinferior 324 twoinferior 325 threeinferior 326 fourinferior 327 fiveinferior
330 sixinferior 331 seveninferior 332 eightinferior 333 nineinferior 334 centinferior
335 dollarinferior 336 periodinferior 337 commainferior 340 Agravesmall 341 Aacutesmall
342 Acircumflexsmall 343 Atildesmall 344 Adieresissmall 345 Aringsmall 346 AEsmall
347 Ccedillasmall 350 Egravesmall 351 Eacutesmall 352 Ecircumflexsmall 353 Edieresissmall
354 Igravesmall 355 Iacutesmall 356 Icircumflexsmall 357 Idieresissmall 360 Ethsmall
361 Ntildesmall 362 Ogravesmall 363 Oacutesmall 364 Ocircumflexsmall 365 Otildesmall
366 Odieresissmall 367 OEsmall 370 Oslashsmall 371 Ugravesmall 372 Uacutesmall
373 Ucircumflexsmall 374 Udieresissmall 375 Yacutesmall 376 Thornsmall 377 Ydieresissmall
"""


def octal_table(text):
    table = [".notdef"] * 256
    words = text.split()
    for i in range(0, len(words), 2):
        table[int(words[i], 8)] = words[i + 1]
    return table


def codepage_table(codec, preferred, legacy, overrides, undefined):
    table = [".notdef"] * 256
    for code in range(32, 256):
        if code in undefined:
            continue
        try:
            ch = bytes([code]).decode(codec)
        except UnicodeDecodeError:
            continue
        name = overrides.get(code) or preferred.get(ord(ch)) or legacy.get(ord(ch))
        if name:
            table[code] = name
    return table


def main():
    agl = read_list(AGL)
    zapf = read_list(ZAPF)
    aglfn = {}
    for line in open(AGLFN, encoding="utf-8"):
        if line.startswith("#") or not line.strip():
            continue
        u, name = line.strip().split(";")[:2]
        aglfn[int(u, 16)] = name

    legacy = {}
    for n, u in agl:
        legacy.setdefault(u, n)
    entries = [(n, u) for n, u in agl if in_ranges(u)] + zapf
    names = list(standardGlyphOrder)
    index = {n: i for i, n in enumerate(names)}
    for n, _ in entries:
        if n not in index:
            index[n] = len(names)
            names.append(n)

    # WinAnsiEncoding: Windows-1252 with the bullet at the unused codes, space at 160 and
    # hyphen at 173.
    win = codepage_table("cp1252", aglfn, legacy, {160: "space", 173: "hyphen"}, set())
    for c in (127, 129, 141, 143, 144, 157):
        win[c] = "bullet"
    # MacRomanEncoding: Mac OS Roman without the mathematical signs and the Apple logo,
    # currency in place of the euro, space at 202.
    mac_undefined = {127, 173, 176, 178, 179, 182, 183, 184, 185, 186, 189, 195, 197, 198, 215,
                     240}
    mac = codepage_table("mac_roman", aglfn, legacy, {202: "space", 219: "currency"}, mac_undefined)

    std_strings = cff.cffStandardStrings
    sid = {n: i for i, n in enumerate(std_strings)}
    expert_charset = [sid[n] for n in cff.cffIExpertStrings]
    expert_subset_charset = [sid[n] for n in cff.cffExpertSubsetStrings]
    std_enc = [sid.get(n, 0) if n != ".notdef" else 0 for n in StandardEncoding]
    expert_enc = [sid.get(n, 0) if n != ".notdef" else 0 for n in octal_table(EXPERT)]

    w = sys.stdout.write
    w("// Generated by tools/fonts/gen_font_tables.py from published font data; do not edit.\n")
    w("// clang-format off\n")
    w('#include "fonts/font_tables_data.h"\n\nnamespace varnel {\n\n')

    def strings(name, items, per_line=6):
        w("const char* const %s[%d] = {\n" % (name, len(items)))
        for i in range(0, len(items), per_line):
            w("    " + " ".join('"%s",' % s for s in items[i:i + per_line]) + "\n")
        w("};\n\n")

    def numbers(ctype, name, items, per_line=12):
        w("const %s %s[%d] = {\n" % (ctype, name, len(items)))
        for i in range(0, len(items), per_line):
            w("    " + " ".join("%d," % v for v in items[i:i + per_line]) + "\n")
        w("};\n\n")

    strings("kGlyphNames", names)
    w("const int32_t kGlyphNameCount = %d;\n\n" % len(names))
    w("const GLYPHLISTENTRY kGlyphList[%d] = {\n" % len(entries))
    for i in range(0, len(entries), 6):
        w("    " + " ".join("{%d, 0x%04X}," % (index[n], u) for n, u in entries[i:i + 6]) + "\n")
    w("};\n\n")
    w("const int32_t kGlyphListCount = %d;\n\n" % len(entries))
    strings("kStandardEncoding", StandardEncoding)
    strings("kMacRomanEncoding", mac)
    strings("kWinAnsiEncoding", win)
    strings("kMacExpertEncoding", octal_table(MAC_EXPERT))
    strings("kCffStandardStrings", std_strings)
    numbers("uint16_t", "kCffExpertCharset", expert_charset)
    numbers("uint16_t", "kCffExpertSubsetCharset", expert_subset_charset)
    numbers("uint16_t", "kCffStandardEncoding", std_enc)
    numbers("uint16_t", "kCffExpertEncoding", expert_enc)
    w("} // namespace varnel\n")
    sys.stderr.write("glyph list %d names, glyph-name table %d\n" % (len(entries), len(names)))


if __name__ == "__main__":
    main()
