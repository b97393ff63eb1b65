#include "pdfa/file_id.h"

#include "core/document.h"
#include "core/md5.h"
#include "core/objwalk.h"
#include "core/xref.h"

namespace varnel {

namespace {

constexpr int32_t kMaxFileIdBytes = 24000;

bool id_string_ok(const PDFVALUE& v) {
  return v.type == PDF_STRING && v.u.string && v.u.string->length >= 1 &&
         v.u.string->length <= kMaxFileIdBytes;
}

bool pushable(const PDFVALUE& v) {
  return v.type == PDF_REF || v.type == PDF_ARRAY || v.type == PDF_STRING || v.type == PDF_DICT;
}

void feed_u32(MD5CTX& ctx, uint32_t x) {
  uint8_t b[4] = {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)};
  md5_update(ctx, b, 4);
}

// Runs the walk to its end, feeding one step at a time.
void digest_walk(OBJWALK& w, MD5CTX& ctx) {
  while (objwalk_next(w)) {
    PDFVALUE& c = *w.current;
    int32_t i = w.index;
    uint8_t type = c.type;
    md5_update(ctx, &type, 1);
    if (c.type == PDF_ARRAY) {
      if (i == 0) feed_u32(ctx, uint32_t(c.u.array->length));
      w.current = &c.u.array->elems[i];
      objwalk_push(w);
    } else if (c.type == PDF_DICT) {
      if (i == 0) feed_u32(ctx, uint32_t(c.u.dict->nslots));
      PDFDICTSLOT& slot = c.u.dict->slots[i];
      if (slot.key) {
        w.current = &slot.value;
        objwalk_push(w);
      }
    } else if (c.type == PDF_STRING) {
      if (c.u.string && c.u.string->length > 0)
        md5_update(ctx, c.u.string->data, uint32_t(c.u.string->length));
    } else if (c.type == PDF_REF) {
      feed_u32(ctx, uint32_t(c.u.ref.num));
      uint8_t g[2] = {uint8_t(c.u.ref.gen), uint8_t(c.u.ref.gen >> 8)};
      md5_update(ctx, g, 2);
    }
  }
}

} // namespace

bool is_valid_file_id(const PDFVALUE& v) {
  if (v.type != PDF_ARRAY || !v.u.array || v.u.array->length < 2) return false;
  return id_string_ok(v.u.array->elems[0]) && id_string_ok(v.u.array->elems[1]);
}

void build_file_id(PDFDOC& doc, PDFVALUE& out) {
  MD5CTX ctx;
  md5_init(ctx);
  OBJWALK& w = doc.walk;
  w.depth = 0;
  struct EndWalk {
    OBJWALK& w;
    ~EndWalk() {
      w.depth = 0;
      w.current = nullptr;
    }
  } end_walk{w};
  for (XREFSECTION* s = doc.xref; s; s = s->next) {
    if (pushable(s->trailer)) {
      w.current = &s->trailer;
      objwalk_push(w);
    }
    for (int32_t i = 0; i < s->count; ++i) {
      XREFENTRY& e = s->entries[i];
      if (e.objnum == 0 || e.generation >= kFreeGeneration) continue;
      if (pushable(e.value)) {
        w.current = &e.value;
        objwalk_push(w);
      }
      digest_walk(w, ctx);
    }
  }
  uint8_t digest[16];
  md5_final(digest, ctx);
  Value id;
  PDFARRAY* a = new_array_value(id, 2);
  new_string_value(a->elems[0], digest, 16);
  new_string_value(a->elems[1], digest, 16);
  release_value(out);
  out = id.release();
}

} // namespace varnel
