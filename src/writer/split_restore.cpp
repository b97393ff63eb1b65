#include "writer/split_restore.h"

#include <cstring>

#include "content/gstate.h"
#include "core/document.h"
#include "core/object_load.h"
#include "core/page_list.h"
#include "core/resolve.h"
#include "core/xref.h"
#include "core/xref_repair.h"
#include "fonts/font_state.h"
#include "image/color_converter.h"
#include "pdfa/check_state.h"
#include "tagged/tag_state.h"
#include "writer/split_pages.h"
#include "writer/writer_state.h"
#include "xmp/metadata_streams.h"

namespace varnel {

namespace {

using Restore = SplitSnapshot::Restore;

SplitSnapshot::Entry saved_entry(const XREFENTRY& e) {
  SplitSnapshot::Entry s{e.offset, kLoadAtOffset, e.generation, Restore::kLoadState, Value()};
  if (e.generation == kRetiredGeneration) {
    s.how = Restore::kKeep;
  } else if (e.value.type == PDF_MISSING) {
    s.state = entry_load_state(e);
  } else if (value_is_stream(e.value)) {
    s.how = Restore::kReload;
    s.state = e.offset < 0 ? kLoadInObjStm : kLoadAtOffset;
  } else {
    s.how = Restore::kCopy;
    s.value = copy_direct_parts(e.value);
  }
  return s;
}

} // namespace

bool take_split_snapshot(PDFDOC& doc, SplitSnapshot& snap) {
  snap = SplitSnapshot{};
  if (!doc.pdffile || doc.alloc_section || doc.next_object_number > doc.object_count) return false;
  for (XREFSECTION* s = doc.xref; s; s = s->next) {
    SplitSnapshot::Section sec;
    sec.section = s;
    sec.count = s->count;
    sec.trailer = copy_direct_parts(s->trailer);
    sec.entries.reserve(size_t(s->count));
    for (int32_t i = 0; i < s->count; ++i)
      sec.entries.push_back(saved_entry(s->entries[i]));
    snap.sections.push_back(std::move(sec));
  }
  // Pages get their values from every cut: nothing to keep for them.
  const SPLITSTATE& split = doc.split;
  for (int32_t p = 0; p < split.page_list_count; ++p) {
    const PDFVALUE& ref = split.page_list.ptr[p];
    if (ref.type != PDF_REF) continue;
    XREFENTRY* e = find_xref_entry(doc, ref.u.ref.num, ref.u.ref.gen);
    for (SplitSnapshot::Section& sec : snap.sections)
      if (e && e >= sec.section->entries && e < sec.section->entries + sec.count) {
        SplitSnapshot::Entry& r = sec.entries[size_t(e - sec.section->entries)];
        if (r.how == Restore::kCopy) {
          r.how = Restore::kPage;
          r.value = Value();
        }
      }
  }
  snap.root = Value(doc.root);
  snap.file_id = copy_direct_parts(doc.file_id);
  snap.object_count = doc.object_count;
  snap.next_object_number = doc.next_object_number;
  snap.repair_counter = doc.repair_counter;
  snap.startxref = doc.startxref;
  snap.version_index = doc.version_index;
  snap.page_count = doc.page_count;
  snap.options = doc.options;
  snap.targets = doc.targets;
  snap.taken = true;
  return true;
}

bool restore_split_snapshot(PDFDOC& doc, SplitSnapshot& snap) {
  if (!snap.taken) return false;
  // A rebuild replaced offsets and sections: what was recorded no longer describes the file.
  if ((doc.repair_counter & kRepairRebuilt) != (snap.repair_counter & kRepairRebuilt)) return false;
  XREFSECTION* s = doc.xref;
  for (const SplitSnapshot::Section& sec : snap.sections) {
    if (s != sec.section) return false;
    s = s->next;
  }
  // Pointers into the entries go first: the load ring and the writer's slot list.
  std::memset(doc.load_ring, 0, sizeof doc.load_ring);
  doc.load_ring_index = doc.load_ring_count = 0;
  reset_writer_state(doc.writer);
  // Sections added since: objects made for the part and numbers met only while writing.
  if (!snap.sections.empty()) {
    XREFSECTION* last = snap.sections.back().section;
    XREFSECTION* extra = last->next;
    last->next = nullptr;
    xref_chain_free(extra);
  }
  doc.alloc_section = nullptr;
  for (SplitSnapshot::Section& sec : snap.sections) {
    XREFSECTION& x = *sec.section;
    x.count = sec.count;
    assign_value(x.trailer, copy_direct_parts(sec.trailer));
    for (int32_t i = 0; i < x.count; ++i) {
      XREFENTRY& e = x.entries[i];
      const SplitSnapshot::Entry& r = sec.entries[size_t(i)];
      e.pass_stamp = e.section = e.kind = e.sequence = e.write_position = 0;
      e.estimated_size = 0;
      if (r.how == Restore::kKeep) continue;
      e.offset = r.offset;
      e.generation = r.generation;
      if (r.how == Restore::kPage) continue;
      if (r.how == Restore::kCopy)
        assign_value(e.value, copy_direct_parts(r.value));
      else
        set_entry_load_state(e, r.state);
    }
  }
  doc.object_count = snap.object_count;
  doc.next_object_number = snap.next_object_number;
  doc.repair_counter = snap.repair_counter;
  doc.startxref = snap.startxref;
  doc.version_index = snap.version_index;
  doc.page_count = snap.page_count;
  doc.options = snap.options;
  doc.targets = snap.targets;
  assign_value(doc.root, snap.root);
  assign_value(doc.file_id, copy_direct_parts(snap.file_id));
  assign_value(doc.catalog, snap.root);
  if (resolve_ref(doc.catalog) != PDF_DICT) new_dict_value(doc.catalog, 3);
  forget_page_list(doc);

  // The packet the part's write changed is loaded again from the restored catalog.
  forget_loaded_metadata(doc.xmp);
  // Per-run state of the passes the writer ran.
  reset_run_state(doc);
  // Converted colours went with the part: the grey target space object and the caches keyed on
  // the part's objects are forgotten too.
  reset_color_conversion(doc);
  reset_check_loc(doc.loc);

  // Streams read before the first part are read again, so that the document holds what it
  // held then.
  for (SplitSnapshot::Section& sec : snap.sections)
    for (int32_t i = 0; i < sec.count; ++i)
      if (sec.entries[size_t(i)].how == Restore::kReload) {
        const XREFENTRY& e = sec.section->entries[i];
        load_object(ref_value(e.objnum, e.generation, &doc));
      }
  return true;
}

} // namespace varnel
