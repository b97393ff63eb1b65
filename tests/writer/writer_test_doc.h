// A small document made in code for the writer tests: objects numbered 1..n written at their
// own numbers, stream data held in memory, and a file written with the serialiser and a
// minimal classic cross-reference table.
#pragma once

#include <memory>
#include <string>

#include "core/document.h"
#include "core/varnel_int.h"

namespace wtest {

// Value builders.
varnel::Value name_of(const char* text);
varnel::Value string_of(const std::string& bytes);
varnel::Value array_of(std::initializer_list<varnel::PDFVALUE> items);
// A dictionary of key/value pairs in the given order.
varnel::Value dict_of(std::initializer_list<std::pair<const char*, varnel::PDFVALUE>> items);
// A stream: the dictionary's entries plus a /Length of the data, the data held in memory as
// they are.
// With input_num set, the data count as stored in the document under that object number
// (and so are decrypted with the document's stream key when it has one).
varnel::Value stream_of(std::initializer_list<std::pair<const char*, varnel::PDFVALUE>> items,
                        const std::string& data, varnel::PDFDOC* doc = nullptr,
                        int32_t input_num = 0);

// A new stream holding the data Flate-compressed.
varnel::Value flate_stream_of(const std::string& data);

class TestDoc {
public:
  // A document with object slots 0..count-1 (0 free); slot i is written as object i.
  explicit TestDoc(int32_t count);
  ~TestDoc();
  varnel::PDFDOC& doc() { return *doc_; }
  varnel::PDFVALUE ref(int32_t num) const { return varnel::ref_value(num, 0, doc_.get()); }
  varnel::XREFENTRY& entry(int32_t num);
  // Stores the value as object num.
  void set(int32_t num, const varnel::PDFVALUE& v);
  varnel::PDFVALUE& trailer();
  // Gives every object made since the document was built (the /Encrypt dictionary) a write
  // position of its own number, so it is written too.
  void place_new_objects();
  // The whole file: header, objects in number order, table, trailer with /Size and /ID.
  std::string write_file();

private:
  std::unique_ptr<varnel::PDFDOC, varnel::DocumentDeleter> doc_;
  int32_t count_;
};

// Bytes that write_value writes for v into a fresh memory stream (flags as given).
std::string serialise(varnel::PDFDOC& doc, const varnel::PDFVALUE& v, uint32_t flags = 0);

} // namespace wtest
