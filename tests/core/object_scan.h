// A small reader of PDF objects for tests that open streams of real files: parses "N G obj"
// at offsets the test gives (from qpdf --show-xref) and serves references through the object
// loader. Only what a stream dictionary needs; no repair.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/varnel_int.h"

namespace coretest {

class ObjectScanner {
public:
  // bytes: the whole file; doc: the document whose pdffile holds the same bytes. Installs the
  // loader for as long as the scanner lives.
  ObjectScanner(std::string bytes, varnel::PDFDOC* doc);
  ~ObjectScanner();

  void set_offset(int32_t num, int64_t offset) { offsets_[num] = offset; }
  // Reads "num/gen: uncompressed; offset = X" lines of qpdf --show-xref.
  void set_offsets_from_qpdf(const std::string& show_xref);
  // Objects are then read by the library's own parser from the document's file, not by the
  // scanner (the scanner still finds the header).
  void use_parser(bool on) { use_parser_ = on; }
  // The object (a stream gets a record pointing at the document's file), or null.
  varnel::Value object(int32_t num);

  // Parses one value of PDF syntax from text (references name the document).
  static varnel::Value parse(const std::string& text, varnel::PDFDOC* doc = nullptr);

private:
  static void load(const varnel::PDFVALUE& ref, varnel::PDFVALUE& out);
  std::string bytes_;
  varnel::PDFDOC* doc_;
  std::map<int32_t, int64_t> offsets_;
  std::map<int32_t, varnel::Value> cache_;
  varnel::OBJECT_LOADER previous_;
  bool use_parser_ = false;
};

} // namespace coretest
