/*
 * Lets a long scan of page content be done once and repeated from memory. scan_cache_key turns
 * content and resources into a text key, or refuses; scan_and_keep runs a scan while a recorder
 * notes its placements, and replay_kept_scan makes them again, in the same order, on another
 * placer. Content data are not read for the key: streams count by object number and file offset.
 */
#include "writer/scan_cache.h"

#include <cstdio>

#include "core/document.h"
#include "core/names.h"
#include "core/resolve.h"
#include "core/streamrec.h"
#include "core/value_access.h"
#include "writer/page_resources.h"

namespace varnel {

namespace {

// Longest key kept: resources beyond it are not compared.
constexpr size_t kMaxKeyLength = 8192;

// Stands between the scan and the real placer: a call is noted and passed on at once, so the first
// scan takes effect just as it would without recording.
struct RecordingPlacer : SCANPLACER {
  explicit RecordingPlacer(SCANPLACER* to) : to_(to) {}
  void place_object(PDFVALUE& v, int32_t kind, int64_t weight) override {
    // Noted before the call is passed on, since the placer gets v by a changeable reference.
    placements.push_back({Value(v), kind, weight, false});
    to_->place_object(v, kind, weight);
  }
  void place_walk(PDFVALUE& v, int32_t kind, int64_t weight) override {
    placements.push_back({Value(v), kind, weight, true});
    to_->place_walk(v, kind, weight);
  }
  std::vector<SCANPLACEMENT> placements;

private:
  SCANPLACER* to_;
};

void append_number(std::string& key, char tag, long long n) {
  key += tag;
  key += std::to_string(n);
}

// A reference in a key: only to an object the file holds (numbers made during the run are
// handed out again in every part of a split).
bool append_reference(PDFDOC& doc, const PDFVALUE& ref, std::string& key) {
  if (ref.u.ref.num >= doc.object_count) return false;
  append_number(key, 'R', ref.u.ref.num);
  append_number(key, '.', ref.u.ref.gen);
  return true;
}

// The structure of a value: containers walked (iteratively, in slot order), references named,
// not followed.
bool append_value(PDFDOC& doc, const PDFVALUE& root, std::string& key) {
  std::vector<const PDFVALUE*> todo{&root};
  while (!todo.empty()) {
    // Tested before each value against the whole key, content part included, so a finished key can
    // exceed the limit by its last value's text.
    if (key.size() > kMaxKeyLength) return false;
    const PDFVALUE& v = *todo.back();
    todo.pop_back();
    switch (v.type) {
    case PDF_REF:
      if (!append_reference(doc, v, key)) return false;
      break;
    case PDF_NAME:
    case PDF_KEYWORD:
      key += '/';
      key += v.u.name && v.u.name->text ? v.u.name->text : "";
      break;
    case PDF_INTEGER:
      append_number(key, 'i', static_cast<long long>(v.u.i));
      break;
    case PDF_REAL: {
      char text[40];
      // The %a form is exact, so reals that differ only in the last bit get different text.
      std::snprintf(text, sizeof text, "r%a", v.u.r);
      key += text;
      break;
    }
    case PDF_ARRAY: {
      key += '[';
      const PDFARRAY* a = v.u.array;
      for (int32_t i = a->length; i-- > 0;)
        todo.push_back(&a->elems[i]);
      break;
    }
    case PDF_DICT: {
      const PDFDICT* d = v.u.dict;
      if (d->stream) return false; // a stream is named by its reference
      key += '<';
      // Keys are written from the last slot to the first, and the values follow in slot order:
      // <</A 1 /B 2>> gives </B/Ai1i2.
      for (int32_t i = d->nslots; i-- > 0;) {
        if (!d->slots[i].key) continue;
        todo.push_back(&d->slots[i].value);
        key += '/';
        key += d->slots[i].key->text ? d->slots[i].key->text : "";
      }
      break;
    }
    case PDF_NULL:
      key += 'n';
      break;
    default:
      return false; // strings and the like have no place in these keys
    }
  }
  return true;
}

// One content stream: named by its object and where its data lie in the file.
bool append_stream(PDFDOC& doc, const PDFVALUE& ref, std::string& key) {
  if (ref.type != PDF_REF || !append_reference(doc, ref, key)) return false;
  Value s(ref);
  resolve_ref_or_null(s);
  if (!value_is_stream(s)) return false;
  const STREAMREC* rec = s->u.dict->stream;
  if (!rec->doc || rec->data_offset < 0) return false;
  append_number(key, '@', static_cast<long long>(rec->data_offset));
  return true;
}

} // namespace

bool scan_cache_key(PDFDOC& doc, const PDFVALUE& contents, const PDFVALUE& resources,
                    std::string& key) {
  key.clear();
  Value c(contents);
  if (c.type() == PDF_REF) {
    Value target(c);
    resolve_ref_or_null(target);
    if (target.type() == PDF_ARRAY) {
      if (!append_reference(doc, c, key)) return false;
      c = target;
    }
  }
  if (c.type() == PDF_ARRAY) {
    key += '[';
    for (int32_t i = 0; i < c->u.array->length; ++i)
      if (!append_stream(doc, c->u.array->elems[i], key)) return false;
  } else if (!append_stream(doc, c, key)) {
    return false;
  }
  key += '|';
  return append_value(doc, resources, key);
}

int64_t scan_and_keep(SCANCACHE& cache, const std::string& key, SCANPLACER* placer,
                      int64_t (*scan)(SCANPLACER* placer, void* context), void* context) {
  RecordingPlacer recorder(placer);
  const int64_t length = scan(&recorder, context);
  // Reached only when the scan has returned, so one that throws leaves nothing in the cache.
  if (length >= kScanCacheMinBytes) {
    SCANRESULT& kept = cache[key];
    kept.length = length;
    kept.placements = std::move(recorder.placements);
  }
  return length;
}

bool replay_kept_scan(const SCANCACHE& cache, const std::string& key, SCANPLACER* placer,
                      int64_t& length) {
  auto found = cache.find(key);
  if (found == cache.end()) return false;
  for (const SCANPLACEMENT& p : found->second.placements) {
    // A copy, because the placer may change what it is given and the kept result must serve again.
    Value v(p.v);
    if (p.walk)
      placer->place_walk(v.get(), p.kind, p.weight);
    else
      placer->place_object(v.get(), p.kind, p.weight);
  }
  length = found->second.length;
  return true;
}

} // namespace varnel
