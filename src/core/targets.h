// Conformance targets: the switches that select which rules run, set from the conformance mode
// (the top byte of the conformance word).
#pragma once

#include <cstdint>

namespace varnel {

struct PDFDOC;

// Each byte is 0 or 1. The derived members are recomputed by set_target from the others.
struct TARGETFLAGS {
  uint8_t access;          // accessibility check (mode 0x0A)
  uint8_t pdfa;            // any PDF/A part and level
  uint8_t level_a;         // level A of PDF/A-1, -2, -3; PDF/UA-1, PDF/UA-2
  uint8_t pdfa1;           // PDF/A-1a, PDF/A-1b (also mode 0: no target yet)
  uint8_t pdfa1a;          // PDF/A-1a
  uint8_t pdfa2plus;       // PDF/A-2, -3 and -4
  uint8_t unicode;         // level U or A of PDF/A-2, -3; PDF/A-4 family; PDF/UA-1, -2
  uint8_t pdfa23_level_a;  // PDF/A-2a, PDF/A-3a
  uint8_t pdfa3;           // PDF/A-3
  uint8_t pdfa4;           // PDF/A-4 (all three)
  uint8_t pdfa4e;          // PDF/A-4e
  uint8_t pdfa4f;          // PDF/A-4f
  uint8_t retag;           // tag anew (set when the document is opened; set_target leaves it)
  uint8_t no_transparency; // derived: pdfa1 or pdfx1a or pdfx3
  uint8_t pdfx1a;
  uint8_t pdfx3;
  uint8_t pdfx4;
  uint8_t pdfx4p;
  uint8_t pdfx5g;
  uint8_t pdfx5pg;
  uint8_t pdfvt1;
  uint8_t pdfvt2;
  uint8_t pdfe1;
  uint8_t pdfua1;
  uint8_t pdfua2;
  uint8_t any_pdfx;       // derived: any PDF/X or PDF/VT target
  uint8_t pdfx4_family;   // derived: PDF/X-4, -4p, -5g, -5pg, PDF/VT-1, -2
  uint8_t any_target;     // derived: any_pdfx, pdfa, pdfua1, pdfua2 or pdfe1
  uint8_t pdfa_e_x4_ua;   // derived: pdfa, pdfe1, pdfx4_family, pdfua1 or pdfua2
  uint8_t pdfa1_e_x4;     // derived: pdfa1, pdfe1 or pdfx4_family
  uint8_t pdfa_or_e;      // derived: pdfa or pdfe1
  uint8_t pdfa2plus_or_e; // derived: pdfa2plus or pdfe1
  uint8_t pdfa_e_or_x;    // derived: pdfa, pdfe1 or any_pdfx
  uint8_t pdfa_e_or_x4;   // derived: pdfa, pdfe1 or pdfx4_family
  uint8_t pdfx1a_or_x3;   // derived: pdfx1a or pdfx3
  uint8_t tagged;         // derived: pdfa4, access, pdfua1, pdfua2 or level_a
  uint8_t pdf20;          // PDF 2.0 based: PDF/A-4 family, PDF/UA-2, PDF 2.0
  uint8_t content_only;   // check the page content only (mode 0xD7)
  int32_t from_xmp;       // 1: the mode came without bit 3 (target from the XMP identification)
};

// Sets the targets of the document from the conformance mode (bits 3 and 5 do not select the
// row); may lower the options' maximum output version (PDF/X-1a, PDF/X-3) and sets the
// checker's default-space mode.
void set_target(PDFDOC& doc, uint32_t mode);

// The reset state of the switches: all clear except retag and the members that set_target
// sets before anything reads them; from_xmp 1.
void reset_targets(TARGETFLAGS& t);

// Recomputes every derived member from the others.
void derive_targets(TARGETFLAGS& t);

} // namespace varnel
