/*
 * Turns a numeric mode into the flags of one output target and keeps the combined flags in step
 * with them. set_target clears the single flags, sets those of the chosen mode, then has
 * derive_targets compute the combinations, and last picks the default colour space mode from the
 * result. reset_targets instead drops the target but carries a few flags over, combined ones among
 * them.
 */
#include "core/targets.h"

#include "core/document.h"

namespace varnel {

void derive_targets(TARGETFLAGS& t) {
  t.no_transparency = t.pdfa1 | t.pdfx1a | t.pdfx3;
  // The order matters: any_pdfx reads pdfx4_family, and any_target reads any_pdfx.
  t.pdfx4_family = t.pdfx4 | t.pdfx4p | t.pdfx5g | t.pdfx5pg | t.pdfvt1 | t.pdfvt2;
  t.any_pdfx = t.pdfx1a | t.pdfx3 | t.pdfx4_family;
  t.any_target = t.any_pdfx | t.pdfa | t.pdfua1 | t.pdfua2 | t.pdfe1;
  t.pdfa_e_x4_ua = t.pdfa | t.pdfe1 | t.pdfx4_family | t.pdfua1 | t.pdfua2;
  t.pdfa1_e_x4 = t.pdfa1 | t.pdfe1 | t.pdfx4_family;
  t.pdfa_or_e = t.pdfa | t.pdfe1;
  t.pdfa2plus_or_e = t.pdfa2plus | t.pdfe1;
  t.pdfa_e_or_x = t.pdfa | t.pdfe1 | t.any_pdfx;
  t.pdfa_e_or_x4 = t.pdfa | t.pdfe1 | t.pdfx4_family;
  t.pdfx1a_or_x3 = t.pdfx1a | t.pdfx3;
  t.tagged = t.pdfa4 | t.access | t.pdfua1 | t.pdfua2 | t.level_a;
}

void reset_targets(TARGETFLAGS& t) {
  // Flags not copied here become 0. The combined flags are copied, not derived again: with pdfa
  // and pdfe1 now 0, derive_targets would turn pdfa_or_e to 0 as well.
  TARGETFLAGS kept{};
  kept.retag = t.retag;
  kept.pdf20 = t.pdf20;
  kept.content_only = t.content_only;
  kept.pdfa_or_e = t.pdfa_or_e;
  kept.pdfa2plus_or_e = t.pdfa2plus_or_e;
  kept.pdfa_e_or_x = t.pdfa_e_or_x;
  kept.pdfa_e_or_x4 = t.pdfa_e_or_x4;
  kept.tagged = t.tagged;
  kept.from_xmp = 1;
  t = kept;
}

void set_target(PDFDOC& doc, uint32_t mode) {
  TARGETFLAGS& t = doc.targets;
  // pdfa4, pdfa4e and pdfa4f are cleared by the reset only; retag is the opener's.
  t.access = t.pdfa = t.level_a = t.pdfa1 = t.pdfa1a = t.pdfa2plus = t.unicode = 0;
  t.pdfa23_level_a = t.pdfa3 = 0;
  t.pdfx1a = t.pdfx3 = t.pdfx4 = t.pdfx4p = t.pdfx5g = t.pdfx5pg = 0;
  t.pdfvt1 = t.pdfvt2 = t.pdfe1 = t.pdfua1 = t.pdfua2 = 0;
  t.pdf20 = t.content_only = 0;
  t.from_xmp = (mode & 0x08) ? 0 : 1;

  // Bit 0x08 only affects from_xmp and is masked out here, as is 0x20. Mode 0x0C thus selects case
  // 0x04 with from_xmp 0.
  switch (mode & 0xD7) {
  case 0x00:
    t.pdfa = t.pdfa1 = 1;
    break;
  case 0x01:
    t.pdfa = t.level_a = t.pdfa1 = t.pdfa1a = 1;
    break;
  case 0x02:
    t.access = 1;
    t.from_xmp = 0;
    break;
  case 0x03:
    // pdfa stays 0 here, yet tagged and any_target still come out set through pdfua1.
    t.level_a = t.unicode = t.pdfua1 = 1;
    break;
  case 0x04:
    t.pdfa = t.pdfa2plus = t.unicode = 1;
    break;
  case 0x05:
    t.pdfa = t.pdfa2plus = 1;
    break;
  case 0x06:
    t.pdfa = t.level_a = t.pdfa2plus = t.unicode = t.pdfa23_level_a = 1;
    break;
  case 0x07:
    t.pdf20 = 1;
    break;
  case 0x12:
    t.pdfx1a = 1;
    // Lasts beyond this call: no other mode puts max_version back.
    doc.options.max_version = 4;
    break;
  case 0x13:
    t.pdfx3 = 1;
    doc.options.max_version = 4;
    break;
  case 0x14:
    t.pdfa = t.pdfa2plus = t.unicode = t.pdfa3 = 1;
    break;
  case 0x15:
    t.pdfa = t.pdfa2plus = t.pdfa3 = 1;
    break;
  case 0x16:
    t.pdfa = t.level_a = t.pdfa2plus = t.unicode = t.pdfa23_level_a = t.pdfa3 = 1;
    break;
  case 0x17:
    t.pdfx4 = 1;
    break;
  case 0x42:
    t.pdfx4p = 1;
    break;
  case 0x43:
    t.pdfx5g = 1;
    break;
  case 0x47:
    t.pdfx5pg = 1;
    break;
  case 0x52:
    t.pdfvt1 = 1;
    break;
  case 0x53:
    t.pdfvt2 = 1;
    break;
  case 0x57:
    t.pdfe1 = 1;
    break;
  case 0x80:
    t.pdfa = t.pdfa2plus = t.unicode = t.pdfa4 = t.pdf20 = 1;
    break;
  case 0x81:
    t.pdfa = t.pdfa2plus = t.unicode = t.pdfa4 = t.pdfa4e = t.pdf20 = 1;
    break;
  case 0x82:
    t.pdfa = t.pdfa2plus = t.unicode = t.pdfa4 = t.pdfa4f = t.pdf20 = 1;
    break;
  case 0x83:
    t.level_a = t.unicode = t.pdfua2 = t.pdf20 = 1;
    break;
  case 0xD7:
    t.content_only = 1;
    break;
  default:
    // An unknown mode selects no target.
    t.from_xmp = 0;
    break;
  }

  derive_targets(t);
  // Needs any_pdfx, so it must follow derive_targets: mode 0x13 gives 1, mode 0x12 gives 0.
  doc.color.default_space_mode = (t.any_pdfx && !t.pdfx1a) ? 1 : 0;
}

} // namespace varnel
