// Helpers shared by the object-core tests: a stand-in object loader and value builders.
#pragma once

#include <map>
#include <string>

#include "core/varnel_int.h"

namespace coretest {

// A fake document: objects by number, handed out by the installed loader. Installed for the
// lifetime of the object; every held value is released at the end.
class FakeObjects {
public:
  FakeObjects();
  ~FakeObjects();
  // Stores (a copy of) v as object num.
  void set(int32_t num, const varnel::PDFVALUE& v);
  varnel::PDFVALUE ref(int32_t num) const { return varnel::ref_value(num, 0, doc()); }
  static varnel::PDFDOC* doc();
  int loads = 0;

private:
  static void load(const varnel::PDFVALUE& ref, varnel::PDFVALUE& out);
  std::map<int32_t, varnel::Value> objects_;
  varnel::OBJECT_LOADER previous_;
};

// A new array value of the given integers.
varnel::Value int_array(std::initializer_list<int64_t> items);
// A string value with the bytes.
varnel::Value string_of(const std::string& bytes);
// A name value.
varnel::Value name_of(const char* text);

} // namespace coretest
