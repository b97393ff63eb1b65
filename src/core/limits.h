// Caps that protect the engine against hostile input, in one place so they can be seen and
// tuned together. Each line says what it bounds and why.
#pragma once

#include <cstdint>

namespace varnel::limits {

// Longest chain of indirect references followed before SYNTAXERROR (a 4,096th link fails).
inline constexpr int kMaxReferenceChain = 4095;

// Embedded PDF files checked inside one another (each nested check opens and checks a whole
// document): deeper files are judged not conforming instead of recursing on.
inline constexpr int32_t kMaxEmbeddedPdfNesting = 8;

// Embedded PDF documents opened for one embedded file of the document being checked, all
// nesting levels together: files that name one small embedded file many times at every level
// would otherwise multiply the work level by level. Past it the file is judged not conforming.
inline constexpr int32_t kMaxNestedPdfChecks = 256;

// Arrays and dictionaries nested inside one another in one value, as far as a recursive walk
// over values follows them (serialisation, filter-name expansion): deeper nesting ends the call
// with LIMITCHECK instead of exhausting the stack. Real files nest a few dozen levels.
inline constexpr int32_t kMaxValueNesting = 1000;

// Widest row the JBIG2 library's MMR codec accepts: its changing-element arrays and row
// buffers take a few bytes per column, so a hostile width cannot ask for gigabytes.
inline constexpr int32_t kMaxMmrWidth = 1 << 24;

// Widest row (/Columns) the CCITT fax filters accept, the MMR codec's: two rows of a few MB at
// most, and row positions stay far from 32-bit overflow.
inline constexpr int32_t kMaxFaxColumns = kMaxMmrWidth;

// Largest number in the header of a portable anymap file (width, height, maximum sample):
// keeps sizes within 32-bit signed arithmetic; the image budget bounds their product.
inline constexpr uint32_t kMaxPnmHeaderNumber = 0x7FFFFFFF;

// Operand stack depth at which a push throws STACKOVERFLOW.
inline constexpr int32_t kOperandStackDepth = 0x800000;

// Growable-array indices at or above this are bogus (LIMITCHECK).
inline constexpr uint32_t kMaxArrayIndex = 0x40000000;

// Most slots a dictionary may grow to (keeps slot numbers and sizes far from 32-bit overflow).
inline constexpr int32_t kMaxDictSlots = 0x40000000;

// Largest buffer a memory stream allocates for itself (1 GiB, the byte-array bound).
inline constexpr uint64_t kMaxMemoryStreamBytes = 0x40000000;

// Most bytes one stream decoder delivers (1 GiB, as much as a memory stream can hold): a
// decompression bomb ends with LIMITCHECK here instead of running on.
inline constexpr int64_t kMaxDecodedStreamBytes = 0x40000000;

// Longest row a predictor decodes (bytes): bounds the row buffer a /DecodeParms can ask for.
inline constexpr int32_t kMaxPredictorRowBytes = 0x100000;

// Largest pixel buffer plus row pointer array of one JBIG2 library image (1 GiB, a page of about
// 92,000 x 92,000 bilevel pixels): hostile region and page sizes fail with "Insufficient Memory".
inline constexpr uint64_t kMaxJbig2ImageBytes = uint64_t{1} << 30;

// Colour spaces checked inside one another (Indexed bases, alternates): real files nest a
// few levels; a deeper or looping nest ends the descent.
inline constexpr int32_t kMaxColorspaceNesting = 32;

// Bytes of an Indexed lookup stream read to check its size: a valid table has at most 256
// entries of at most 32 components (8,192 bytes); a larger need is a fault without decoding.
inline constexpr int64_t kMaxIndexedLookupBytes = int64_t{1} << 20;

// Bytes of an ICC profile stream's decoded data given to the colour engine (64 MiB, beyond the
// largest real profiles): a longer one is treated as unreadable profile data, so hostile data
// is neither copied up to the memory-stream bound nor parsed.
inline constexpr int64_t kMaxIccProfileBytes = int64_t{1} << 26;

// Value pairs one deep comparison of colour spaces visits: arrays that share their elements
// make the pairs grow exponentially with depth; past this the values count as unequal.
inline constexpr int64_t kMaxDeepCompareSteps = 1000000;

// Object streams expanded inside one another (a stream's dictionary naming objects of another
// object stream): bounds the recursion of nested loads.
inline constexpr int32_t kMaxNestedObjectStreams = 32;

// Cross-reference entries one section read from a table or stream may have, at most, per byte
// of the file (plus a fixed allowance): a count in the file beyond what the file could list is
// cut before anything is allocated.
inline constexpr int64_t kXrefEntriesPerFileByte = 4;

inline constexpr int64_t kXrefEntriesAllowance = 65536;

// Bytes the "endstream" searches of the stream-length repair may read in one document, per byte
// of the file (plus a fixed allowance): each search runs on from the data start, so many
// damaged streams of a large file would otherwise read it once each. Searches past the budget
// stop where they are.
inline constexpr int64_t kLengthScanBytesPerFileByte = 8;
inline constexpr int64_t kLengthScanAllowance = int64_t{16} << 20;

// Most entries the blocks made by a cross-reference rebuild may hold together, per byte of
// the file (plus a fixed allowance): scattered object numbers cannot make it allocate
// without bound.
inline constexpr int64_t kRebuildBytesPerEntry = 8;

inline constexpr int64_t kRebuildEntriesAllowance = 65536;

// New caps go above this line.
// Most bytes a JBIG2 generic region of unknown data length may gather before its end sequence
// (1 GiB, beyond any page the image cap allows): a stream without the end sequence fails.
inline constexpr uint64_t kMaxJbig2StreamedRegionBytes = uint64_t{1} << 30;

// Largest JBIG2 segment data length an image file may declare (16 MiB): a larger one is damage.
inline constexpr uint32_t kMaxJbig2FileSegmentData = 0x1000000;

// Segment numbers an image file's JBIG2 segments must stay below (bounds the embedded rewrite).
inline constexpr uint32_t kMaxJbig2FileSegmentNumber = 4096;

// Memory libjpeg may use for one decompression (1 GiB, the decoders' output bound): a large
// progressive image keeps its coefficients in memory (a 6000 x 5000 colour photo needs about
// 90 MiB); images needing more fail as damaged ("backing store not supported").
inline constexpr long kMaxJpegDecoderMemory = long(kMaxDecodedStreamBytes);

// OpenJPEG's decoded samples of one JPEG 2000 image (1 GiB of its 32-bit samples, about
// 9,400 x 9,400 colour pixels): the size a code stream declares is checked against it before
// anything is decoded, so a hostile header cannot ask for gigabytes.
inline constexpr uint64_t kMaxJpxImageBytes = uint64_t{1} << 30;

// Patterns of one JBIG2 pattern dictionary: a halftone region numbers its patterns with at most
// 16 bit planes, so a larger dictionary could never be used and is refused before allocation.
inline constexpr uint64_t kMaxJbig2Patterns = uint64_t{1} << 16;

// Grid cells of one JBIG2 halftone region (HGW x HGH): every cell is decoded and drawn, so a
// hostile grid is refused before its planes are allocated.
inline constexpr uint64_t kMaxJbig2HalftoneCells = uint64_t{1} << 26;

// Bytes the MQ decoder may make up past the end of its data (a coded run needs a few at most):
// bitmaps, symbols, instances and export runs still decoding far beyond them read nothing and
// stop with an error.
inline constexpr uint32_t kMaxJbig2MqBytesPastEnd = 1024;

// Symbols one JBIG2 symbol dictionary may use (imported plus new): the symbol ID coder's
// contexts and the new symbol records are sized from this count before the data is read.
inline constexpr uint64_t kMaxJbig2Symbols = uint64_t{1} << 20;

// Decoded bytes one operation may spend on re-encoding streams and on running page content,
// plus a share per byte of the input: a small file whose streams expand to gigabytes ends
// that work at the budget (streams are then kept as they are, pages written uninterpreted),
// while real files stay far below it.
inline constexpr int64_t kDecodeBudgetBase = int64_t{256} << 20;
inline constexpr int64_t kDecodeBudgetPerFileByte = 64;

// New caps go above this line.
// Descents of the page-tree walk before it gives up (ends /Kids cycles).
inline constexpr int32_t kMaxPageTreeDescents = 65536;

// Arrays of actions nested inside one another (an action's /Next, an /A or a trigger of /AA
// holding an array) that the action rules descend into: real files nest one or two levels.
inline constexpr int32_t kMaxActionNesting = 64;
// Rounds of one action chain walk: the actions of one /Next chain judged in place.
inline constexpr int32_t kMaxActionRounds = 1 << 20;

// /Parent links followed when looking for an inherited page attribute (ends /Parent cycles).
inline constexpr int kMaxInheritanceDepth = 4096;

// Levels of a number tree followed (page labels, the structure ParentTree): refuses cycles and
// hostile depth; a lookup that goes deeper finds nothing.
inline constexpr int32_t kMaxNumberTreeDepth = 256;

// Structure elements nested inside one another in the tag check's walk of the structure tree:
// deeper trees (real ones nest a few dozen levels) end the check with LIMITCHECK.
inline constexpr int32_t kMaxStructureNesting = 4096;

// Role-map steps followed to resolve one structure type: a longer chain (a loop) resolves to
// no standard type.
inline constexpr int32_t kMaxRoleMapSteps = 1000;

// /P links followed up from an annotation's structure element to find the element type or the
// alternate text above it (ends /P loops).
inline constexpr int32_t kMaxStructParentSteps = 1000;

// Nodes visited while collecting the pages of a page tree for splitting (ends /Kids cycles).
inline constexpr int32_t kMaxSplitTreeNodes = 1 << 22;

// Writes of one split part that may grow it towards the size limit (each write of a part that
// fits may try more pages; shrinking always ends): bounds the rewrites of a part.
inline constexpr int32_t kMaxSplitGrowWrites = 16;

// Elements open at once in an XMP packet: the RDF reader and the XMP writer descend once per
// level, so a deeper packet ends its input here instead of exhausting the stack. The writer
// stops descending at the same depth (named nodes beyond it are written as references).
inline constexpr int32_t kMaxXmpDepth = 1000;
// Decoded bytes of one XMP packet read from a metadata stream (64 MiB, far beyond any real
// packet): the rest is not read, and the packet counts as cut short.
inline constexpr int64_t kMaxXmpPacketBytes = int64_t{64} << 20;
// Operand tokens the content rewriter holds before their operator (24 bytes each): content
// that runs on longer without one is written out as it stands, so the list cannot grow with
// the stream.
inline constexpr int32_t kMaxPendingSegments = 1 << 20;
// Largest embedded font program the font readers copy into memory (256 MiB, beyond the largest
// CJK fonts): a larger one is refused as INVALIDFONT before it is held whole.
inline constexpr int64_t kMaxFontProgramBytes = int64_t{1} << 28;

// Work one CFF program may cost (DICT bytes, charstring operators, FDSelect ranges, summed over
// every glyph measured): a base plus so much per byte of the program. Type 2 subroutines nest
// 10 deep but may each call many others, so a crafted program could otherwise take exponential
// time; real programs need a few units per byte (a CID font re-reads its Font DICT per glyph).
inline constexpr int64_t kCffWorkBase = int64_t{1} << 22;
inline constexpr int64_t kCffWorkPerByte = 32;

// Subroutine calls nested inside one another in a Type 2 charstring (the format's own limit).
inline constexpr int32_t kMaxType2SubrNesting = 10;

// Codes one cmap subtable's segments are walked for when a code table is read (four times
// the 65,536 codes): overlapping hostile segments end there instead of taking seconds.
inline constexpr int64_t kMaxCmapWork = int64_t{4} << 16;

// Levels of TrueType composite glyphs followed for widths and contour counts.
inline constexpr int32_t kMaxCompositeNesting = 16;

// Codes the range blocks of one CMap parse may store (cidrange, bfrange, notdefrange and the
// ranges of a binary CMap file): real CMaps store well under a million, while ranges of
// 65,536 codes each, a few bytes of text apiece, would otherwise take minutes.
inline constexpr int64_t kMaxCMapRangeCodes = int64_t{1} << 22;

// CMaps loaded by name inside one another (usecmap, a binary CMap file's parent): real chains
// are two or three long; deeper ones, and cycles, load as not found.
inline constexpr int32_t kMaxCMapNesting = 8;

// New caps go above this line.
} // namespace varnel::limits
