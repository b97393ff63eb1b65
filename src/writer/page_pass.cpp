#include "writer/page_pass.h"

#include <cstring>
#include <set>
#include <unordered_map>
#include <vector>

#include "content/colorspace_check.h"
#include "content/icc_profile.h"
#include "content/interpreter.h"
#include "content/xobjects.h"
#include "core/codec_base.h"
#include "core/debug.h"
#include "core/decode_budget.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/document_ops.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/names.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "core/value_access.h"
#include "image/image_draws.h"
#include "pdfa/annotations.h"
#include "pdfa/check_services.h"
#include "pdfa/fix_gate.h"
#include "pdfa/rule_values.h"

namespace varnel {

namespace {

// What a page's content run depends on: the bodies of its content streams and of its
// resources (the pass changes nothing that would give another page the same ones).
std::vector<const void*> run_identity(const Value& page, const Value& resources) {
  std::vector<const void*> id;
  Value res(resources);
  resolve_ref_or_null(res);
  id.push_back(res.type() == PDF_DICT ? static_cast<const void*>(res->u.dict) : nullptr);
  Value contents = dict_get(page, N_Contents);
  resolve_ref_or_null(contents);
  if (contents.type() == PDF_ARRAY) {
    for (int32_t k = 0; k < contents->u.array->length; ++k) {
      Value element(contents->u.array->elems[k]);
      resolve_ref_or_null(element);
      id.push_back(element.type() == PDF_DICT ? element->u.dict : nullptr);
    }
  } else if (contents.type() == PDF_DICT) {
    id.push_back(contents->u.dict);
  }
  return id;
}

void run_annotation_appearances(PDFDOC& doc, const Value& page) {
  Value annots = dict_get(page, N_Annots);
  resolve_ref_or_null(annots);
  if (annots.type() != PDF_ARRAY) return;
  for (int32_t k = 0; k < annots->u.array->length; ++k) {
    Value annotation(annots->u.array->elems[k]);
    resolve_ref_or_null(annotation);
    if (annotation.type() == PDF_DICT) check_appearance_streams(doc, annotation);
  }
}

// The gate of the page pass. In a save without a conformance target and without the options
// that read the run (SubsetFonts, EmbeddAllFonts, the image and grey conversions, a highest
// version of 1.3 or below, retagging or untagging, trace bits, the colour-space observer), a
// page's content run changes the output or tells the host something only through:
//   - the walk of its resources (fonts and forms lose /Name, a font program that does not read
//     is reported): the gate keeps that walk, with no content run inside it;
//   - images drawn: /Name and /OPI are removed, and the optimiser reads /Width, /Height, the
//     colour space and JPEG 2000 data (a failure is logged), so an image XObject with any of
//     /Name, /OPI, a size that is no number or JPXDecode makes the page run, and so does any
//     image under image settings, a highest version of 1.4 or below or an image observer; an
//     inline image (the bytes "BI" in content the page runs) does too;
//   - ICCBased spaces used (the header check logs, reports and repairs /N; a /N that is no
//     integer fails the run): the page runs when a colour space, shading or image of its
//     resources has an ICCBased space whose check would not be quiet, and when it has a tiling
//     pattern (which runs content of its own) or a pattern whose /PatternType is no integer;
//   - the /ActualText of marked content (private-use characters reported): the page runs when
//     a property list of its resources holds /ActualText, or when what it runs holds BDC and
//     "ActualText" or "#" (an escaped name);
//   - damaged content, logged "content not interpreted", and the traces of the run (such as
//     the operands it leaves): lost for a page that does not run.
// Anything else a run does under these options fills state that nothing reads later (font
// usage, draw counts, locations). A resource the scan cannot read (a stream that does not
// decode, an object that does not load, a tree too large or deep) makes the page run.
class PageGate {
public:
  explicit PageGate(PDFDOC& doc) : doc_(doc), images_left_alone_(images_left_alone(doc)) {}

  // True when the page's content can change nothing under the save's options. What the scan
  // decodes is taken from the decode budget only for a page that does not run: one that runs
  // spends what its run spends, as before.
  bool page_is_inert(const Value& page, const Value& resources) {
    const int64_t budget = doc_.decode_budget;
    bool inert = false;
    try {
      inert = scan_page(page, resources);
    } catch (const VarnelError&) {
      inert = false;
    }
    if (!inert) doc_.decode_budget = budget;
    return inert;
  }

private:
  // What content holds that can make its run tell something: an inline image, a BDC
  // operator, and "ActualText" or "#" (an escaped name) that its property list may use.
  // Operands left on the stack by one stream reach the operators of the next one and of the
  // forms it draws, so the marks of everything a page runs are judged together.
  struct Marks {
    bool inline_image = false, marked = false, text = false;
    void add(const Marks& m) {
      inline_image |= m.inline_image;
      marked |= m.marked;
      text |= m.text;
    }
    bool quiet() const { return !inline_image && !(marked && text); }
  };
  // A resource dictionary or a form: whether all it reaches is inert, and the marks of the
  // content of the forms it reaches.
  struct Verdict {
    bool inert = false;
    Marks marks;
  };

  bool scan_page(const Value& page, const Value& resources) {
    nodes_ = 0;
    Verdict v = resources_verdict(resources, 0);
    if (!v.inert) return false;
    Value contents = dict_get(page, N_Contents);
    resolve_ref_or_null(contents);
    bool read = true;
    if (contents.type() == PDF_ARRAY) {
      for (int32_t k = 0; read && k < contents->u.array->length; ++k) {
        Value element(contents->u.array->elems[k]);
        resolve_ref_or_null(element);
        read = scan_content(element, v.marks);
      }
    } else {
      read = scan_content(contents, v.marks);
    }
    return read && v.marks.quiet();
  }

  static constexpr int32_t kMaxNodes = 20000;
  static constexpr int32_t kMaxDepth = 64;

  // Each dictionary is judged once; one met again while it is judged (a loop) is not inert.
  Verdict resources_verdict(const Value& resources_in, int32_t depth) {
    Value resources(resources_in);
    resolve_ref_or_null(resources);
    if (resources.type() != PDF_DICT) return Verdict{true, {}};
    auto [at, added] = known_.try_emplace(resources->u.dict);
    if (!added) return at->second;
    Verdict v;
    if (depth < kMaxDepth && ++nodes_ < kMaxNodes) v = walk_resources(resources, depth);
    known_[resources->u.dict] = v;
    return v;
  }

  Verdict walk_resources(const Value& resources, int32_t depth) {
    Verdict v;
    bool inert = true;
    // A shading pattern checks its shading's space; a tiling pattern runs content of its own.
    for_each_slot(dict_get(resources, N_Pattern), [&](PDFNAME*, Value& pattern) {
      Value type = dict_get(pattern, N_PatternType);
      if (inert && (resolve_ref(type) != PDF_INTEGER || type->u.i == 1 ||
                    !space_quiet(dict_get(dict_get(pattern, N_Shading), N_ColorSpace), 0)))
        inert = false;
    });
    for_each_slot(dict_get(resources, N_ColorSpace), [&](PDFNAME*, Value& space) {
      if (inert && !space_quiet(space, 0)) inert = false;
    });
    for_each_slot(dict_get(resources, N_Shading), [&](PDFNAME*, Value& shading) {
      if (inert && !space_quiet(dict_get(shading, N_ColorSpace), 0)) inert = false;
    });
    for_each_slot(dict_get(resources, N_Properties), [&](PDFNAME*, Value& list) {
      if (has_key(list, N_ActualText)) inert = false;
    });
    for_each_slot(dict_get(resources, N_XObject), [&](PDFNAME*, Value& xobject) {
      if (inert) inert = xobject_inert(xobject, depth, v.marks);
    });
    v.inert = inert;
    return v;
  }

  bool xobject_inert(Value& xobject, int32_t depth, Marks& marks) {
    resolve_ref_or_null(xobject);
    if (xobject.type() != PDF_DICT) return true;
    switch (entry_name(xobject, N_Subtype)) {
    case N_Image:
      return image_inert(xobject);
    case N_Form: {
      auto [at, added] = known_.try_emplace(xobject->u.dict);
      if (added) {
        Verdict v;
        if (++nodes_ < kMaxNodes) {
          v = resources_verdict(dict_get(xobject, N_Resources), depth + 1);
          if (v.inert) v.inert = scan_content(xobject, v.marks);
        }
        known_[xobject->u.dict] = v;
        at = known_.find(xobject->u.dict);
      }
      marks.add(at->second.marks);
      return at->second.inert;
    }
    default:
      return true;
    }
  }

  // An image whose draw removes nothing and that the optimiser leaves as it is without reading
  // more than its size and colour space.
  bool image_inert(const Value& image) {
    if (!images_left_alone_) return false;
    if (has_key(image, N_Name) || has_key(image, N_OPI)) return false;
    for (BUILTIN_NAME key : {N_Width, N_Height}) {
      Value size = dict_get(image, key);
      const int type = resolve_ref(size);
      if (type != PDF_INTEGER && type != PDF_REAL) return false;
    }
    if (names_jpx(dict_get(image, N_Filter))) return false;
    return space_quiet(dict_get(image, N_ColorSpace), 0);
  }

  static bool names_jpx(const Value& filter_in) {
    Value filter(filter_in);
    resolve_ref(filter);
    if (filter.type() == PDF_NAME) return name_id(filter) == N_JPXDecode;
    if (filter.type() != PDF_ARRAY) return false;
    for (int32_t k = 0; k < value_length(filter); ++k)
      if (names_jpx(array_get(filter, k))) return true;
    return false;
  }

  // Whether the colour space (references followed) checks quietly wherever it is used: each
  // ICCBased space in it at any depth has a profile whose header check reports and changes
  // nothing and an integer /N. A bare ICCBased name, or a value too deep or too large, does
  // not.
  bool space_quiet(const Value& value_in, int32_t depth) {
    Value value(value_in);
    resolve_ref(value);
    if (value.type() == PDF_NAME) return name_id(value) != N_ICCBased;
    if (value.type() != PDF_ARRAY && value.type() != PDF_DICT) return true;
    if (depth >= 8 || ++nodes_ >= kMaxNodes) return false;
    if (value.type() == PDF_ARRAY) {
      if (name_of(array_get(value, 0)) == N_ICCBased) return profile_quiet(array_get(value, 1));
      for (int32_t k = 0; k < value_length(value); ++k)
        if (!space_quiet(array_get(value, k), depth + 1)) return false;
      return true;
    }
    bool quiet = true;
    for_each_slot(value, [&](PDFNAME*, Value& v) {
      if (quiet) quiet = space_quiet(v, depth + 1);
    });
    return quiet;
  }

  // Each profile stream is judged once.
  bool profile_quiet(const Value& profile_in) {
    Value profile(profile_in);
    resolve_ref(profile);
    if (!value_is_stream(profile)) return false;
    auto [at, added] = profiles_.try_emplace(profile->u.dict, false);
    if (added) {
      Value n = dict_get(profile, N_N);
      at->second = resolve_ref(n) == PDF_INTEGER && icc_space_check_is_quiet(doc_, profile);
    }
    return at->second;
  }

  // The marks of the bytes: "BI" and "BDC" found from each "B" (a rare byte in content but for
  // BT), "#" and "ActualText" searched once each.
  static void add_marks(const uint8_t* data, size_t size, Marks& marks) {
    const uint8_t* end = data + size;
    for (const uint8_t* b = data;
         (b = static_cast<const uint8_t*>(std::memchr(b, 'B', size_t(end - b)))) != nullptr;) {
      ++b;
      if (b < end && *b == 'I') marks.inline_image = true;
      if (end - b >= 2 && b[0] == 'D' && b[1] == 'C') marks.marked = true;
    }
    if (!marks.text)
      marks.text = std::memchr(data, '#', size) || memmem(data, size, "ActualText", 10);
  }

  // Adds the marks of the decoded content; false when it cannot be read whole.
  bool scan_content(const Value& stream, Marks& marks) {
    if (!value_is_stream(stream)) return true;
    constexpr size_t kCarry = 9; // the longest mark less one
    try {
      Value copy(stream);
      FilterPtr<> d(open_stream(copy, 1));
      BudgetedRead budget(doc_, d.get());
      uint8_t buffer[kCarry + 16384];
      size_t kept = 0;
      for (;;) {
        const int n = d->read(buffer + kept, int(sizeof(buffer) - kept));
        if (n <= 0) break;
        const size_t have = kept + size_t(n);
        add_marks(buffer, have, marks);
        if (marks.inline_image) return true; // the page runs: the rest need not be read
        kept = have < kCarry ? have : kCarry;
        std::memmove(buffer, buffer + have - kept, kept);
      }
      return !decoding_chain_broken(d.get());
    } catch (const VarnelError&) {
      return false;
    }
  }

  // Whether the optimiser plans nothing for an image that reads (no setting, conversion or
  // version asks for a change) and no observer watches draws.
  static bool images_left_alone(const PDFDOC& doc) {
    const VARNEL_OPTIONS& o = doc.options;
    for (const IMAGESETTINGS* s : {&o.color_images, &o.gray_images, &o.bw_images})
      if (s->compression != kCompressionKeep || s->resample_method != kResampleNone) return false;
    return o.max_version > 4 && !image_draw_observed();
  }

  PDFDOC& doc_;
  const bool images_left_alone_;
  std::unordered_map<const void*, Verdict> known_;
  std::unordered_map<const void*, bool> profiles_;
  int32_t nodes_ = 0;
};

// Whether the save's options or state may read what a content run finds.
bool options_read_the_run(const PDFDOC& doc) {
  const VARNEL_OPTIONS& o = doc.options;
  const TARGETFLAGS& t = doc.targets;
  if (!page_gate_enabled()) return true;
  if (t.any_target || t.pdf20 || t.tagged || t.access || t.content_only || t.retag) return true;
  if (o.conformance != 0 || o.subset_fonts || o.convert_to_gray || o.retag || o.remove_tags)
    return true;
  if (o.images_to_bw || o.images_to_gray || o.images_to_cmyk || o.embed_all_fonts) return true;
  if (o.max_version <= 3 || debug_word() != 0 || colorspace_observed()) return true;
  return false;
}

} // namespace

bool& page_gate_enabled() {
  static bool enabled = true;
  return enabled;
}

int64_t& pages_spared_count() {
  static int64_t count = 0;
  return count;
}

void prepass_pages(PDFDOC& doc) {
  doc.images_drawn = 0;
  doc.targets.no_transparency = doc.options.max_version <= 3 ? 1 : 0;
  // Pages whose content and resources an earlier page of this pass ran already (content
  // shared by many pages) are not run again: the run would find and change nothing more.
  std::set<std::vector<const void*>> runs;
  const bool gated = !options_read_the_run(doc);
  PageGate gate(doc);
  for (int32_t i = 0;; ++i) {
    // What the walk of the resources reports is located at the page, not at an element of the
    // content run before it.
    doc.loc.page = i;
    doc.loc.element = -1;
    doc.loc.element_kind = -1;
    doc.loc.sub_index = -1;
    Value page = get_page(doc, i);
    resolve_ref(page);
    if (page.type() != PDF_DICT) break;
    ++doc.pass_stamp;
    Value resources = get_inherited_attr(page, builtin_name(N_Resources));
    Value own = dict_get(page, N_Resources);
    if (!values_equal(resources, own)) log_info(doc.log, "!!! Page %d Resources Inherited !!!", i);
    if (!runs.insert(run_identity(page, resources)).second) continue;
    // Damaged content (the page's, or that of a form its resources list) ends that page's run
    // only, and so does content beyond the operation's decode budget: the page is written as it
    // is.
    try {
      if (gated && gate.page_is_inert(page, resources)) {
        // The resources are walked as for a run; the forms they list read no content.
        ++pages_spared_count();
        doc.content_runs_off = 1;
        try {
          Value checked(resources);
          check_resources(doc, checked);
        } catch (...) {
          doc.content_runs_off = 0;
          throw;
        }
        doc.content_runs_off = 0;
        continue;
      }
      Value checked(resources);
      check_resources(doc, checked);
      interpret_page(doc, page, i);
      // Under SubsetFonts the codes that annotation appearances show count as used too: a
      // font they share with the page is converted and cut for both.
      if (doc.options.subset_fonts) run_annotation_appearances(doc, page);
    } catch (const VarnelError& err) {
      drop_stack_leftovers(doc);
      log_warning(doc.log, "Page %d: content not interpreted (%s)", i, return_code_name(err.code));
    }
  }
  // Every draw is known now: each image is optimised once, for its largest draw.
  optimize_drawn_images(doc);
  release_value(doc.inherited_resources);
  doc.inherited_resources = int_value(0);
  doc.targets.no_transparency = 0;
  doc.loc.page = -1;
}

} // namespace varnel
