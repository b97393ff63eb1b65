/*
 * Lets tests resolve references against a map instead of a real document. The constructor installs
 * a static loader and remembers the one before it; the loader finds its instance through a global
 * pointer, so only one instance can serve at a time.
 */
#include "core_test_util.h"

#include <string>

using namespace varnel;

namespace coretest {

namespace {
FakeObjects* active = nullptr;
char fake_doc_storage;
} // namespace

FakeObjects::FakeObjects() {
  active = this;
  previous_ = set_object_loader(&FakeObjects::load);
}

FakeObjects::~FakeObjects() {
  set_object_loader(previous_);
  active = nullptr;
}

// The address is only an identity to compare references with; no document lies behind it, so it
// must not be dereferenced.
PDFDOC* FakeObjects::doc() { return reinterpret_cast<PDFDOC*>(&fake_doc_storage); }

void FakeObjects::set(int32_t num, const PDFVALUE& v) { objects_[num] = Value(v); }

void FakeObjects::load(const PDFVALUE& ref, PDFVALUE& out) {
  if (!active || ref.u.ref.doc != doc()) return;
  ++active->loads;
  auto it = active->objects_.find(ref.u.ref.num);
  if (it != active->objects_.end()) copy_value(out, it->second);
}

Value int_array(std::initializer_list<int64_t> items) {
  Value v;
  PDFARRAY* a = new_array_value(v, static_cast<int32_t>(items.size()));
  int i = 0;
  for (int64_t x : items)
    a->elems[i++] = int_value(x);
  return v;
}

Value string_of(const std::string& bytes) {
  Value v;
  new_string_value(v, bytes.data(), static_cast<int32_t>(bytes.size()));
  return v;
}

Value name_of(const char* text) {
  Value v;
  set_name_value(v, intern_name(text));
  return v;
}

} // namespace coretest
