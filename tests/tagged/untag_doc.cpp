/*
 * Writes a PDF built from object texts to a temporary file, opens it, and lets a test change it in
 * memory and read the result back. Lookups start from an object number and resolve references on
 * the way, so they show the document as it stands after untag or retag.
 */
#include "untag_doc.h"

#include <gtest/gtest.h>

#include "core/dict.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/names.h"
#include "core/open_document.h"
#include "core/opstack.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "support/support.h"
#include "tagged/tagging.h"

using namespace varnel;

namespace tagtest {

UntagDoc::UntagDoc(const std::vector<std::string>& objects) {
  static int count = 0;
  // The counter gives every instance its own file, untag1.pdf, then untag2.pdf, so documents open
  // at the same time do not overwrite each other.
  path_ = vtest::temp_dir() + "/untag" + std::to_string(++count) + ".pdf";
  vtest::write_file(path_, vtest::make_pdf(objects));
  doc_.reset(open_document_file(path_.c_str(), "", 0));
}

UntagDoc::~UntagDoc() { opstack_pop(opp); }

int UntagDoc::untag() {
  try {
    untag_document(*doc_);
  } catch (const VarnelError& e) {
    return e.code;
  }
  return 0;
}

int UntagDoc::retag() {
  try {
    autotag_document(*doc_);
  } catch (const VarnelError& e) {
    return e.code;
  }
  return 0;
}

Value UntagDoc::object(int n) {
  Value v = Value::adopt(ref_value(n, 0, doc_.get()));
  resolve_ref(v);
  return v;
}

Value UntagDoc::get(int n, const char* key) {
  Value v = dict_get(object(n), intern_name(key));
  resolve_ref(v);
  return v;
}

// A key whose reference resolves to null counts as absent.
bool UntagDoc::has(int n, const char* key) { return get(n, key).type() != PDF_NULL; }

std::string UntagDoc::data(int n, int decode) {
  Value s = object(n);
  FilterPtr<> f(open_stream(s, decode));
  std::string out;
  uint8_t buf[4096];
  int got;
  while ((got = f->read(buf, sizeof buf)) > 0)
    out.append(reinterpret_cast<char*>(buf), size_t(got));
  return out;
}

} // namespace tagtest
