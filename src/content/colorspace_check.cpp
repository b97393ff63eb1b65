/*
 * Walks a colour space from its outer family down to the device spaces beneath it and applies the
 * conformance rules on the way. check_colorspace validates an ICC profile first, then sends a name
 * to the device recorders and an array to check_array_space, which re-enters through check_copy
 * for alternate and base spaces. Role bits are added on the descent, so a device use is recorded
 * with the roles that led to it. Usage words, the list of seen Separations and the group stack
 * live in doc.color and carry over from one call to the next.
 */
#include "content/colorspace_check.h"

#include <cmath>

#include "content/color_ops.h"
#include "content/colorspace_rules.h"
#include "content/colour_objects.h"
#include "content/default_colorspace.h"
#include "content/icc_profile.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/host_callbacks.h"
#include "core/limits.h"
#include "core/names.h"
#include "core/opstack.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "core/value_access.h"
#include "pdfa/fix_gate.h"

namespace varnel {

namespace {

COLORSPACE_OBSERVER g_observer = nullptr;
int32_t g_nesting = 0; // colour spaces being checked inside one another

// The destructor also runs when a check throws, so an aborted check does not stay counted against
// later ones.
struct NestingGuard {
  NestingGuard() { ++g_nesting; }
  ~NestingGuard() { --g_nesting; }
};

// check_colorspace on a copy of v.
void check_copy(PDFDOC& doc, const PDFVALUE& v, COLORROLE roles) {
  // check_colorspace consumes its argument, so a separate hold is handed over and the caller's v
  // stays usable.
  Value c(v);
  PDFVALUE p = c.release();
  check_colorspace(doc, p, roles);
}

// Gives -1 for a non-array, an empty array or a first element that is not a direct name; a
// reference in first place is not followed.
int32_t family_id(const PDFVALUE& array) {
  if (array.type != PDF_ARRAY || array.u.array->length < 1) return -1;
  const PDFVALUE& first = array.u.array->elems[0];
  return first.type == PDF_NAME ? name_id(first) : -1;
}

// Rerun code of a CalGray, CalRGB or ICCBased use under PDF/X-1a and PDF/X-3.
int32_t other_use_code(COLORROLE roles) {
  // Row order decides when several bits are set: an image whose Separation alternate is reached
  // has both CSROLE_IMAGE and CSROLE_SEPARATION_ALT and gets 401, not 403. Roles matching no row,
  // such as plain CSROLE_PAINT, get 404.
  static const struct {
    COLORROLE bit;
    int32_t code;
  } table[] = {{CSROLE_GLYPH_D1, 395},     {CSROLE_GLYPH_D0, 396},    {CSROLE_PATTERN, 398},
               {CSROLE_INLINE_IMAGE, 399}, {CSROLE_DEVICEN_ALT, 400}, {CSROLE_SEPARATION_ALT, 401},
               {CSROLE_SHADING, 402},      {CSROLE_IMAGE, 403},       {CSROLE_PAGE_GROUP, 405}};
  for (const auto& row : table)
    if (roles & row.bit) return row.code;
  return 404;
}

void record_device(PDFDOC& doc, int32_t id, COLORROLE roles) {
  switch (id) {
  case N_CMYK:
  case N_DeviceCMYK:
    record_cmyk_use(doc, roles);
    break;
  case N_G:
  case N_DeviceGray:
    record_gray_use(doc, roles);
    break;
  case N_RGB:
  case N_DeviceRGB:
    record_rgb_use(doc, roles);
    break;
  default:
    break;
  }
}

void check_array_space(PDFDOC& doc, Value& cs, COLORROLE roles) {
  COLORUSE& c = doc.color;
  const int32_t id = family_id(cs);
  switch (id) {
  case N_CMYK:
  case N_DeviceCMYK:
  case N_G:
  case N_DeviceGray:
  case N_RGB:
  case N_DeviceRGB:
    record_device(doc, id, roles);
    break;
  case N_CalGray:
  case N_CalRGB:
  case N_ICCBased:
    if (doc.targets.pdfx1a_or_x3) {
      const bool rerun = (c.rerun_mask & 8) != 0;
      // The first pass only collects roles; once bit 8 is in the rerun mask, each use is reported
      // as well, even when its roles are already recorded.
      if ((roles & c.other_usage) == 0 || rerun) {
        c.other_usage |= roles;
        if (rerun) report_check_msg(doc, kMsgFixable, other_use_code(roles));
      }
    }
    // A use whose sole role is the page group is left out of the reuse check.
    if (doc.targets.pdfa4 && (roles & ~CSROLE_PAGE_GROUP) != 0) check_cmyk_profile_reuse(doc, cs);
    break;
  case N_DeviceN: {
    Value alt = array_get(cs, 2);
    check_copy(doc, alt, roles | CSROLE_DEVICEN_ALT);
    if (doc.targets.pdfe1 || doc.targets.pdfa2plus) {
      check_devicen_space(doc, cs);
    } else if (doc.targets.pdfa1) {
      Value names = array_get(cs, 1);
      // PDF/A-1 gets only this count test: 8 colourants pass, 9 give message 246. The other branch
      // allows 32.
      if (value_length(names) > 8) report_check_msg(doc, kMsgError, 246);
    }
    break;
  }
  case N_Indexed:
  case N_I: {
    check_indexed_lookup(doc, cs);
    Value base = array_get(cs, 1);
    // The base takes over the roles without an extra bit, so an Indexed image over DeviceRGB
    // counts as an image use of RGB.
    check_copy(doc, base, roles);
    break;
  }
  case N_Separation: {
    Value alt = array_get(cs, 2);
    check_copy(doc, alt, roles | CSROLE_SEPARATION_ALT);
    if (doc.targets.pdfa2plus) check_separation_space(doc, cs);
    break;
  }
  default:
    break;
  }
}

} // namespace

bool colorspace_observed() { return g_observer != nullptr; }

COLORSPACE_OBSERVER set_colorspace_observer(COLORSPACE_OBSERVER fn) {
  COLORSPACE_OBSERVER old = g_observer;
  g_observer = fn;
  return old;
}

void check_colorspace(PDFDOC& doc, PDFVALUE& colorspace, COLORROLE roles) {
  // Ownership moves into cs and the argument is blanked, so the value is released once on
  // whichever return is taken.
  Value cs = Value::adopt(colorspace);
  colorspace = PDFVALUE{};
  // Runs ahead of the nesting and target tests, so the observer also sees spaces that those turn
  // away. The content roles are joined here because roles itself receives them only further down.
  if (g_observer) g_observer(doc, cs, roles | doc.color.content_roles);
  // Spaces nested deeper than any real document has (or nested in a loop) end the descent.
  if (g_nesting >= limits::kMaxColorspaceNesting) return;
  NestingGuard nesting;
  // Comes before the target test because profiles are validated without a target too. cs is still
  // unresolved, which lets the stamp be tested on the reference itself.
  check_iccbased_profile(doc, cs);
  if (!doc.targets.pdfa_e_or_x) return;
  roles |= doc.color.content_roles;
  resolve_ref(cs);
  if (cs->type == PDF_NAME) {
    record_device(doc, name_id(cs), roles);
  } else if (cs->type == PDF_ARRAY) {
    check_array_space(doc, cs, roles);
  }
}

void check_iccbased_profile(PDFDOC& doc, const PDFVALUE& colorspace) {
  Value cs(colorspace);
  if (stamped_this_pass(doc, cs)) return;
  resolve_ref(cs);
  if (family_id(cs) != N_ICCBased) return;
  Value stream = array_get(cs, 1);
  // The second stamp belongs to the profile stream: a profile already stamped through another
  // space is not validated again.
  if (stamped_this_pass(doc, stream)) return;
  int32_t components = 0;
  // A profile of a version the target does not allow (version 4 under PDF/A-1) is replaced as
  // an invalid one would be: keeping it would leave the output non-conforming unreported.
  const int32_t header = check_icc_header(doc, stream, components, ICC_COLORSPACE);
  if (header == 1 || (header == 2 && !doc.targets.any_target)) return;
  const int32_t n = icc_stream_components(stream);
  // A profile is replaced only for a conformance target: replacing changes the colours.
  const char* path = nullptr;
  // Only 3- and 4-component profiles have a host replacement. With any other count, or when the
  // host gives a null or empty path, path stays null and 391 is reported as an error instead of a
  // fix.
  if (doc.targets.any_target && (n == 3 || n == 4)) {
    path = host_callbacks().get_profile_path(n == 4 ? kProfileBasicCmyk : kProfileRgb);
    if (path && !*path) path = nullptr;
  }
  // The location is altered for message 391 alone and put back before the early return, so later
  // messages keep their own position.
  const CHECKLOC saved = doc.loc;
  doc.loc.element = kElementParked;
  set_msg_object(doc, cs);
  bool replace = false;
  if (path) {
    replace = may_fix(doc, 391) != 0;
  } else {
    report_check_msg(doc, kMsgError, 391);
  }
  doc.loc = saved;
  if (!replace) return;
  Value ref;
  // Element 1 is overwritten only if the new stream could be made; otherwise the old profile stays
  // in place.
  if (make_icc_stream(doc, ref, path, n, nullptr)) array_put(cs, 1, ref);
}

void check_separation_space(PDFDOC& doc, const PDFVALUE& colorspace) {
  Value cs(colorspace);
  resolve_ref(cs);
  if (family_id(cs) != N_Separation) return;
  {
    // check_devicen_space calls this function directly for its colourants, without
    // check_array_space, so the alternate has to be checked here as well.
    Value alt = array_get(cs, 2);
    check_copy(doc, alt, CSROLE_SEPARATION_ALT);
  }
  Value name = array_get(cs, 1);
  COLORUSE& c = doc.color;
  int32_t replaced = 0;
  // Gives one message 264 however many entries were copied from, and none when nothing was
  // replaced.
  auto report = [&] {
    if (replaced > 0) {
      Value text(name);
      report_check_msg(doc, kMsgFixable, 264, name_text(&text.get()));
    }
  };
  // Suppose the list holds Spot with tint T1, and Spot with T2 arrives: it is unequal, takes T1,
  // is reported and appended. When Spot with T3 follows, entry 0 repairs it, entry 1 then compares
  // equal, and the function returns without adding a third entry.
  for (int32_t i = 0; i < c.separation_count; ++i) {
    Value e(c.separation_list.ptr[i]);
    Value e_name = array_get(e, 1);
    if (!values_equal(e_name, name)) continue;
    if (values_deep_equal(cs, e, 0)) {
      // Copies made on the way are still repairs to report.
      report();
      return;
    }
    // Elements 2 and 3 are about to be written, so a shorter array raises a rangecheck first.
    if (cs->u.array->length < 4) throw_rangecheck();
    Value alt = array_get(e, 2);
    Value tint = array_get(e, 3);
    array_put(cs, 2, alt);
    array_put(cs, 3, tint);
    ++replaced;
  }
  report();
  copy_value(dynarray_grow_value(c.separation_list, c.separation_count), cs);
  // Counted only after the slot is filled, so a failure while growing the list leaves no empty
  // entry counted.
  ++c.separation_count;
}

void check_devicen_space(PDFDOC& doc, const PDFVALUE& colorspace) {
  Value cs(colorspace);
  resolve_ref(cs);
  Value names = array_get(cs, 1);
  if (value_length(names) > 32) report_check_msg(doc, kMsgError, 246);
  Value alt = array_get(cs, 2);
  Value attrs;
  if (value_length(cs) > 4) attrs = array_get(cs, 4);
  if (doc.targets.pdfe1) {
    Value subtype = dict_get(attrs, N_Subtype);
    resolve_ref(subtype);
    if (name_id(subtype) == N_NChannel && subtype->type == PDF_NAME)
      report_check_msg(doc, kMsgError, 381);
    // PDF/E stops here; the Process and Colorants rules below apply to the PDF/A targets.
    return;
  }
  Value process = dict_get(attrs, N_Process);
  {
    Value pcs = dict_get(process, N_ColorSpace);
    resolve_ref(pcs);
    if (pcs->type != PDF_NULL) check_copy(doc, pcs, CSROLE_DEVICEN_ALT);
  }
  Value components = dict_get(process, N_Components);
  resolve_ref(components);
  Value colorants = dict_get(attrs, N_Colorants);
  resolve_ref(names);
  // Each colourant must be a process component or have an entry in Colorants. With names [Cyan
  // Spot] and Components holding Cyan, Cyan is skipped, while Spot without an entry gives message
  // 265.
  for (int32_t i = 0; i < value_length(names); ++i) {
    Value n = array_get(names, i);
    bool process_component = false;
    for (int32_t j = 0; !process_component && j < value_length(components); ++j) {
      Value comp = array_get(components, j);
      process_component = values_equal(comp, n);
    }
    if (process_component) continue;
    Value key(n);
    Value container(colorants);
    Value sep = value_get(container, key);
    resolve_ref(sep);
    if (sep->type == PDF_NULL) {
      Value text(n);
      report_check_msg(doc, kMsgError, 265, name_text(&text.get()));
      continue;
    }
    // The consistency repair goes first because it can change the Separation's alternate, which
    // the next step compares with that of the DeviceN space.
    check_separation_space(doc, sep);
    Value sep_alt = array_get(sep, 2);
    if (!values_deep_equal(sep_alt, alt, 0)) report_check_msg(doc, kMsgError, 263);
  }
  if (doc.targets.pdfa4) check_cmyk_profile_reuse(doc, alt);
}

void check_indexed_lookup(PDFDOC& doc, const PDFVALUE& colorspace) {
  Value cs(colorspace);
  resolve_ref(cs);
  Value lookup;
  if (value_length(cs) >= 4) lookup = array_get(cs, 3);
  Value base = array_get(cs, 1);
  const int64_t n = colorspace_components(base);
  Value hival_v = array_get(cs, 2);
  const int64_t hival = value_to_int(hival_v);
  // A DeviceRGB base with hival 255 needs 3 * 256 = 768 bytes, since hival is the highest index
  // and not the count.
  const int64_t need = n * (hival + 1); // 64 bits: no overflow for any 32-bit operands
  resolve_ref(lookup);
  if (lookup->type == PDF_STRING) {
    // A string must match the size exactly; a stream is reported only when it is too short.
    if (lookup->u.string->length != need) report_check_msg(doc, kMsgError, 481);
  } else if (value_is_stream(lookup) && need > limits::kMaxIndexedLookupBytes) {
    // No valid table is that large: the stream is not decoded to find out.
    report_check_msg(doc, kMsgError, 481);
  } else if (value_is_stream(lookup)) {
    int64_t got = 0;
    try {
      Value s(lookup);
      FilterPtr<> f(open_stream(s.get(), 1));
      uint8_t block[4096];
      // Reading stops at need bytes, so the surplus of a longer stream is not decoded.
      while (got < need) {
        const int want = static_cast<int>(need - got < 4096 ? need - got : 4096);
        const int r = f->read(block, want);
        if (r <= 0) break;
        got += r;
      }
    } catch (const VarnelError&) {
      // An unreadable table counts as too short.
    }
    if (got < need) report_check_msg(doc, kMsgError, 481);
  } else if (lookup->type == PDF_DICT) {
    // A dictionary that is no stream holds no table bytes, so it fails as soon as one is needed.
    if (need > 0) report_check_msg(doc, kMsgError, 481);
  }
}

void check_rendering_intent(PDFDOC& doc) {
  Value intent;
  // The operand is popped before the target test so the stack ends up the same with or without a
  // target. On an empty stack intent stays null and nothing is reported.
  if (opp > 0) {
    PDFVALUE top{};
    opstack_pop_into(top);
    intent = Value::adopt(top);
  }
  if (doc.targets.pdfa4 || !doc.targets.pdfa_e_or_x4) return;
  if (intent->type == PDF_NULL) return;
  const int32_t id = intent->type == PDF_NAME ? name_id(intent) : -1;
  if (id == N_AbsoluteColorimetric || id == N_RelativeColorimetric || id == N_Perceptual ||
      id == N_Saturation)
    return;
  report_check_msg(doc, kMsgError, 22);
}

bool stream_data_equal(const PDFVALUE& a, const PDFVALUE& b) {
  const bool sa = value_is_stream(a), sb = value_is_stream(b);
  // Two non-streams count as equal, which lets deep_equal finish plain dictionaries with this
  // call; a stream and a non-stream differ.
  if (!sa || !sb) return sa == sb;
  FilterPtr<> fa, fb;
  try {
    Value ca(a), cb(b);
    fa.reset(open_stream(ca.get(), 1));
    fb.reset(open_stream(cb.get(), 1));
    for (;;) {
      const int x = fa->getc();
      const int y = fb->getc();
      // If one stream ends earlier, its negative result differs from the other's byte, so unequal
      // lengths are caught here too.
      if (x != y) return false;
      if (x < 0) return true;
    }
  } catch (const VarnelError&) {
    return false;
  }
}

namespace {

// Deep equality with a budget of visited pairs: shared sub-arrays can make the pairs grow
// exponentially with depth, and a comparison that runs out of budget answers unequal.
bool deep_equal(const PDFVALUE& a_in, const PDFVALUE& b_in, int32_t depth, int64_t& budget) {
  if (--budget < 0) return false;
  Value a(a_in), b(b_in);
  resolve_ref(a);
  resolve_ref(b);
  if (a->type != b->type) {
    // An integer 1 and a real 1.0 are equal; other pairs of different types are not.
    if (a->type == PDF_INTEGER && b->type == PDF_REAL) return double(a->u.i) == b->u.r;
    if (a->type == PDF_REAL && b->type == PDF_INTEGER) return a->u.r == double(b->u.i);
    return false;
  }
  if (values_equal(a, b)) return true;
  // Tested after values_equal, so simple values still match at depth 20, while containers not
  // already found equal there count as different. This also ends a descent through references that
  // form a loop.
  if (depth >= 20) return false;
  if (a->type == PDF_ARRAY) {
    const PDFARRAY* x = a->u.array;
    const PDFARRAY* y = b->u.array;
    if (x->length != y->length) return false;
    for (int32_t i = 0; i < x->length; ++i)
      if (!deep_equal(x->elems[i], y->elems[i], depth + 1, budget)) return false;
    return true;
  }
  if (a->type == PDF_DICT) {
    const PDFDICT* x = a->u.dict;
    const PDFDICT* y = b->u.dict;
    if (x->nslots != y->nslots) return false;
    for (int32_t i = 0; i < x->nslots; ++i) {
      if (x->slots[i].key != y->slots[i].key) return false;
      if (!deep_equal(x->slots[i].value, y->slots[i].value, depth + 1, budget)) return false;
    }
    return stream_data_equal(a, b);
  }
  return false;
}

} // namespace

bool values_deep_equal(const PDFVALUE& a, const PDFVALUE& b, int32_t depth) {
  int64_t budget = limits::kMaxDeepCompareSteps;
  return deep_equal(a, b, depth, budget);
}

// A group whose space is a name or an unlisted family pushes nothing, so callers should pop to a
// remembered depth and not assume one entry per call.
void push_group_colorspace(PDFDOC& doc, PDFVALUE& owner) {
  Value dict = Value::adopt(owner);
  owner = PDFVALUE{};
  Value group = dict_get(dict, N_Group);
  Value cs = dict_get(group, N_CS);
  resolve_ref(cs);
  if (cs->type != PDF_ARRAY) return;
  Value entry;
  switch (family_id(cs)) {
  case N_CalGray:
    entry = Value::adopt(int_value(1));
    break;
  case N_CalRGB:
    entry = Value::adopt(int_value(3));
    break;
  case N_ICCBased:
    // CalGray and CalRGB entries are stored as component counts, ICCBased ones as the profile,
    // whose count group_accepts_device_space reads on demand.
    entry = array_get(cs, 1);
    break;
  default:
    return;
  }
  COLORUSE& c = doc.color;
  assign_value(dynarray_grow_value(c.group_spaces, c.group_count), entry);
  ++c.group_count;
  c.group_accept_mask = -1;
}

void pop_group_colorspaces(PDFDOC& doc, int32_t depth) {
  COLORUSE& c = doc.color;
  while (c.group_count > depth && c.group_count > 0) {
    --c.group_count;
    if (static_cast<uint32_t>(c.group_count) < c.group_spaces.cap)
      release_value(c.group_spaces.ptr[c.group_count]);
  }
  // A remaining group makes the mask unknown again, as its cached answer belonged to the popped
  // one; an empty stack admits no device space.
  c.group_accept_mask = c.group_count > 0 ? -1 : 0;
}

} // namespace varnel
