// Small readers the page, annotation, form and action rules share: names and numbers of
// dictionary entries (references followed on copies) and a walk over a dictionary's slots
// that survives the rules changing the dictionary while it runs.
#pragma once

#include <cstdint>

#include "core/dict.h"
#include "core/names.h"
#include "core/resolve.h"
#include "core/values.h"

namespace varnel {

// True when the dictionary (resolved on a copy) has a non-null value under the key.
bool has_key(const PDFVALUE& dict, BUILTIN_NAME key);
// The id of the value when it resolves to a name; -1 otherwise.
int32_t name_of(const PDFVALUE& v);
// The id of the key's value when that resolves to a name; -1 otherwise.
int32_t entry_name(const PDFVALUE& dict, BUILTIN_NAME key);
// The key's value read as a number (integer or real, references followed); false otherwise.
bool entry_number(const PDFVALUE& dict, BUILTIN_NAME key, double& out);
// The text of a value for messages (on a copy): "NotAName" for a value that is not a name (null
// included), "(nullname)" for a name without a record, else the name's text.
const char* name_text_of(const PDFVALUE& v);
// True when the value resolves to the boolean true.
bool is_true(const PDFVALUE& v);

// Calls fn(key, value) for every slot with a key of the dictionary the value resolves to, in
// slot order; the value is a copy. The dictionary is held for the walk, and slots added or
// emptied by fn are seen as they are then.
template <typename Fn> void for_each_slot(const PDFVALUE& dict_in, Fn fn) {
  Value dict(dict_in);
  if (resolve_ref(dict) != PDF_DICT) return;
  PDFDICT* body = dict->u.dict;
  for (int32_t i = 0; i < body->nslots; ++i) {
    PDFNAME* key = body->slots[i].key;
    if (!key) continue;
    Value value(body->slots[i].value);
    fn(key, value);
  }
}

} // namespace varnel
