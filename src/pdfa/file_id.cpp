/*
 * Judges an /ID value, derives a new identifier or UUID text by hashing the document's objects,
 * and looks for LZW filters on a stream. The hash runs on the document's own walk state:
 * push_value puts a value on it, objwalk_next advances it, and feed_step feeds MD5 and pushes
 * children. That state is shared, so it is reset before and after each run. The UUID is built from
 * the same digest.
 */
#include "pdfa/file_id.h"

#include <cstring>

#include "core/c_locale.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/md5.h"
#include "core/names.h"
#include "core/resolve.h"
#include "core/value_access.h"

namespace varnel {

namespace {

constexpr int32_t kMaxFileIdBytes = 24000;

bool usable_id_string(const PDFVALUE& v) {
  return v.type == PDF_STRING && v.u.string && v.u.string->length >= 1 &&
         v.u.string->length <= kMaxFileIdBytes;
}

// Low byte first whatever the host's byte order, so the digest does not depend on the machine: 258
// feeds 02 01 00 00.
void feed_u32(MD5CTX& ctx, uint32_t x) {
  uint8_t b[4] = {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)};
  md5_update(ctx, b, 4);
}

bool walkable(const PDFVALUE& v) {
  return v.type == PDF_ARRAY || v.type == PDF_STRING || v.type == PDF_DICT || v.type == PDF_REF;
}

// Other types, such as numbers and names, are left out of the walk and add no bytes of their own;
// they count only through the size of their container.
void push_value(OBJWALK& w, PDFVALUE* v) {
  if (!walkable(*v)) return;
  w.current = v;
  objwalk_push(w);
}

// One step of the identifier walk: the container's type byte, then what the step feeds.
void feed_step(MD5CTX& ctx, OBJWALK& w) {
  PDFVALUE* c = w.current;
  uint8_t type = c->type;
  md5_update(ctx, &type, 1);
  switch (type) {
  case PDF_ARRAY: {
    PDFARRAY* a = c->u.array;
    if (w.index == 0) feed_u32(ctx, static_cast<uint32_t>(a->length));
    push_value(w, &a->elems[w.index]);
    break;
  }
  case PDF_DICT: {
    PDFDICT* d = c->u.dict;
    if (w.index == 0) feed_u32(ctx, static_cast<uint32_t>(d->nslots));
    PDFDICTSLOT& slot = d->slots[w.index];
    if (slot.key) push_value(w, &slot.value);
    break;
  }
  case PDF_STRING:
    if (c->u.string && c->u.string->length > 0)
      md5_update(ctx, c->u.string->data, static_cast<uint32_t>(c->u.string->length));
    break;
  // Feeds number and generation, six bytes, and does not follow the reference, so objects that
  // refer to each other cannot make the walk endless.
  case PDF_REF: {
    feed_u32(ctx, static_cast<uint32_t>(c->u.ref.num));
    uint16_t gen = static_cast<uint16_t>(c->u.ref.gen);
    uint8_t b[2] = {uint8_t(gen), uint8_t(gen >> 8)};
    md5_update(ctx, b, 2);
    break;
  }
  default:
    break;
  }
}

} // namespace

int is_valid_file_id(const PDFVALUE& value) {
  if (value.type != PDF_ARRAY || !value.u.array || value.u.array->length < 2) return 0;
  const PDFVALUE* e = value.u.array->elems;
  return usable_id_string(e[0]) && usable_id_string(e[1]) ? 1 : 0;
}

void build_file_id(PDFDOC& doc, PDFVALUE& out) {
  MD5CTX ctx;
  md5_init(ctx);
  OBJWALK& w = doc.walk;
  w.depth = 0;
  try {
    for (XREFSECTION* s = doc.xref; s; s = s->next) {
      // Only pushed here; the loop that consumes the walk stack runs after an entry has been
      // considered.
      push_value(w, &s->trailer);
      for (int32_t i = 0; i < s->count; ++i) {
        XREFENTRY& e = s->entries[i];
        if (e.objnum == 0 || e.generation >= kFreeGeneration) continue;
        push_value(w, &e.value);
        while (objwalk_next(w))
          feed_step(ctx, w);
      }
    }
  } catch (...) {
    // The walk state belongs to the document and outlives this call, so an exception must not
    // leave it pointing at values.
    w.depth = 0;
    w.max_depth = 0;
    w.current = nullptr;
    throw;
  }
  w.depth = 0;
  w.max_depth = 0;
  w.current = nullptr;
  uint8_t digest[16];
  md5_final(digest, ctx);
  // Built aside first: if an allocation throws, out still has its old value.
  Value id;
  PDFARRAY* a = new_array_value(id.get(), 2);
  new_string_value(a->elems[0], digest, 16);
  new_string_value(a->elems[1], digest, 16);
  assign_value(out, id.get());
}

void file_id_uuid(PDFDOC& doc, char (&out)[kUuidTextSize]) {
  Value id;
  build_file_id(doc, id);
  uint8_t b[16];
  std::memcpy(b, id->u.array->elems[0].u.string->data, 16);
  // Only the marked bits change: A7 becomes 47 here, and C5 in byte 8 becomes 85.
  b[6] = uint8_t((b[6] & 0x0F) | 0x40);
  b[8] = uint8_t((b[8] & 0x3F) | 0x80);
  c_snprintf(out, sizeof out,
             "uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
             b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
             b[14], b[15]);
}

bool uses_lzw(PDFDOC& doc, const PDFVALUE& stream) {
  Value filter = dict_get(stream, builtin_name(N_Filter));
  resolve_ref(filter.get());
  PDFNAME* lzw = builtin_name(N_LZWDecode);
  bool found = false;
  if (filter.type() == PDF_NAME) {
    if (filter->u.name == lzw) {
      found = true;
      report_check_msg(doc, kMsgFixable, 50);
    }
  } else if (filter.type() == PDF_ARRAY) {
    int32_t n = filter->u.array->length;
    // No early exit, because each match is reported: two /LZWDecode entries give two messages.
    for (int32_t i = 0; i < n; ++i) {
      Value f = array_get(filter.get(), i);
      resolve_ref(f.get());
      if (f.type() == PDF_NAME && f->u.name == lzw) {
        found = true;
        report_check_msg(doc, kMsgFixable, 50);
      }
    }
  }
  return found;
}

} // namespace varnel
