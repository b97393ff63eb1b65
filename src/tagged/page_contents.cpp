/*
 * Gives a page's annotations structure elements and ParentTree keys, and runs its content streams
 * through one rewriter. Both entry points accept a null TAGSTATE: annotations then just lose their
 * old key, and streams are rewritten in place. With a state, annotation elements go into its
 * parent list, and a stream already in marked_streams is copied before it is rewritten. The
 * content pass swaps the page's resources into the document and puts the former ones back on the
 * normal and the failing way out.
 */
#include "tagged/page_contents.h"

#include "core/dict.h"
#include "core/document.h"
#include "core/document_ops.h"
#include "core/errors.h"
#include "core/names.h"
#include "core/object_load.h"
#include "core/opstack.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "tagged/autotag.h"
#include "tagged/content_rewriter.h"

namespace varnel {

namespace {

// The element of one annotation: /Link, /Form inside a /P for a widget, /Annot for the rest,
// whose kid is the object reference of the annotation (entry: a reference).
void tag_annotation(PDFDOC& doc, const PDFVALUE& page, const PDFVALUE& entry, PDFVALUE& annot,
                    TAGSTATE& state) {
  // One key serves twice: as /StructParent on the annotation and as the index of its element in
  // state.list->entries. The two must agree, or the ParentTree would lead from the annotation to
  // another element.
  const int32_t key = next_parent_key(state);
  Value subtype = dict_get(annot, N_Subtype);
  resolve_ref(subtype);
  const int32_t kind = subtype.type() == PDF_NAME ? name_id(subtype) : -1;
  const bool widget = kind == N_Widget;
  if (widget) open_struct_element(doc, N_P);
  open_struct_element(doc, kind == N_Link ? N_Link : widget ? N_Form : N_Annot);
  dict_put(annot, N_StructParent, int_value(key));
  // Read while the inner element is still open, so for a widget the entry is the /Form and not the
  // /P around it.
  assign_value(dynarray_grow_value(state.list->entries, key), doc.tags.struct_current);
  Value objr;
  new_dict_value(objr, 3);
  dict_put_name(objr, N_Type, N_OBJR);
  dict_put(objr, N_Pg, page);
  dict_put(objr, N_Obj, entry);
  opstack_push(objr);
  close_struct_element(doc);
  if (widget) close_struct_element(doc);
}

// One stream of the page's /Contents. A stream the pass has marked already (shared with an
// earlier page, or named twice) is copied first, so that each page keeps its own MCIDs: the
// copy is returned to take its place.
Value rewrite_content_entry(PDFDOC& doc, CONTENTREWRITER& rw, const PDFVALUE& entry) {
  TAGSTATE* state = rw.state;
  Value stream(entry);
  resolve_ref(stream);
  if (!state || !state->marked_streams || !value_is_stream(stream)) {
    rewrite_stream(rw, entry);
    return Value();
  }
  auto& marked = *state->marked_streams;
  // The dictionary's address is the key, so two references to one stream count as one: with
  // /Contents [A A] the first A is rewritten in place and the second gets a copy.
  if (!marked.count(stream->u.dict)) {
    marked.emplace(stream->u.dict, stream);
    rewrite_stream(rw, entry);
    return Value();
  }
  Value ref = add_new_object(doc, clone_shallow(stream));
  if (!rewrite_stream_into(rw, stream, ref)) return Value();
  Value copy(ref);
  resolve_ref(copy);
  marked.emplace(copy->u.dict, copy);
  return ref;
}

} // namespace

void tag_annotations(PDFDOC& doc, const PDFVALUE& page_in, TAGSTATE* state) {
  Value page(page_in);
  if (resolve_ref(page) != PDF_DICT) return;
  Value annots = dict_get(page, N_Annots);
  if (resolve_ref(annots) != PDF_ARRAY) return;
  const int32_t n = value_length(annots);
  for (int32_t i = 0; i < n; ++i) {
    Value entry = array_get(annots, i);
    Value annot(entry);
    if (resolve_ref(annot) != PDF_DICT) continue;
    if (dict_get(annot, N_Subtype).type() == PDF_NULL) continue;
    // Comes before the tests for a state and for /Popup, so that the untagging call and popups
    // shed the old key too.
    dict_remove(annot, N_StructParent);
    if (!state) continue;
    Value subtype = dict_get(annot, N_Subtype);
    resolve_ref(subtype);
    if (subtype.type() == PDF_NAME && name_id(subtype) == N_Popup) continue;
    // An object reference must name an indirect object.
    if (entry.type() != PDF_REF) {
      entry = add_new_object(doc, annot);
      array_put(annots, i, entry);
    }
    tag_annotation(doc, page_in, entry, annot, *state);
  }
}

void tag_page_contents(PDFDOC& doc, const PDFVALUE& page_in, TAGSTATE* state) {
  Value page(page_in);
  if (resolve_ref(page) != PDF_DICT) return;
  Value resources = get_inherited_attr(page, builtin_name(N_Resources));
  assign_value(doc.inherited_resources, resources);
  Value saved_resources(doc.current_resources), saved_owner(doc.resource_owner);
  assign_value(doc.current_resources, resources);
  assign_value(doc.resource_owner, page);
  ++doc.scope_depth;
  if (state) {
    // The page's keys go on from the entries the list already holds, whereas MCIDs start again at
    // 0 on each page.
    state->key_base = state->list->count;
    release_counted(state->owners, state->owner_count);
    assign_value(state->owner, page_in);
    state->next_mcid = 0;
    state->spid = state->last_mcid = state->last_spid = -1;
  }
  CONTENTREWRITER rw;
  init_rewriter(rw, doc, state);
  auto restore = [&] {
    free_rewriter(rw);
    assign_value(doc.current_resources, saved_resources);
    assign_value(doc.resource_owner, saved_owner);
    --doc.scope_depth;
  };
  try {
    Value contents = dict_get(page, N_Contents);
    resolve_ref(contents);
    if (contents.type() == PDF_ARRAY) {
      const int32_t n = value_length(contents);
      Value fresh; // the page's own array, once a stream had to be copied
      for (int32_t i = 0; i < n; ++i) {
        Value copy = rewrite_content_entry(doc, rw, array_get(contents, i));
        if (copy.type() == PDF_NULL) continue;
        // The array may belong to other pages as well, so the copy goes into a new one. With [A B]
        // and B met before, A gives null and B a copy; fresh starts as [A B] and ends as [A copy].
        if (fresh.type() == PDF_NULL) {
          PDFARRAY* a = new_array_value(fresh, n);
          for (int32_t j = 0; j < n; ++j)
            copy_value(a->elems[j], array_get(contents, j));
        }
        array_put(fresh, i, copy);
      }
      if (fresh.type() != PDF_NULL) dict_put(page, N_Contents, fresh);
    } else {
      Value copy = rewrite_content_entry(doc, rw, contents);
      if (copy.type() != PDF_NULL) dict_put(page, N_Contents, copy);
    }
    // Waits for the last stream because open sequences carry over from one to the next; it stays
    // inside the try so that a failure here still restores the document.
    if (state) finish_stream_mcids(*state, doc);
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

} // namespace varnel
