/*
 * Runs each colour test against a fresh in-memory document. SetUp empties the static collectors,
 * points the host callbacks at them, creates the document and installs an object loader that reads
 * straight from the cross-reference chain. Tests then turn PDF text into values with pdf(), store
 * them with add() or its relatives, and pass them to check(), whose findings arrive through the
 * callback in messages. The collectors are static because the callbacks are plain functions with
 * no fixture pointer.
 */
#include "support/colour_fixture.h"

#include <cstring>

#include "content/colorspace_check.h"
#include "content/colour_objects.h"
#include "core/document.h"
#include "core/host_callbacks.h"
#include "core/memstream.h"
#include "core/parser.h"
#include "core/stream_open.h"
#include "core/string_pool.h"
#include "core/targets.h"
#include "support/support.h"

using namespace varnel;

namespace colourtest {

std::vector<Msg> ColourDoc::messages;
std::string ColourDoc::log;
std::map<int, std::string> ColourDoc::profile_paths;

namespace {

void collect(CHECKMSG* m) {
  // A null first text is stored as an empty string, since a std::string can't be built from a null
  // pointer.
  ColourDoc::messages.push_back({m->code, m->flags, m->text[0] ? m->text[0] : "", m->object});
}
void log_text(const char* text) { ColourDoc::log += text; }
char* profile_path(int which) {
  auto it = ColourDoc::profile_paths.find(which);
  // The pointer returned belongs to the map's string, so it holds only until that entry is changed
  // or erased.
  return it == ColourDoc::profile_paths.end() ? nullptr : const_cast<char*>(it->second.c_str());
}

void load_from_chain(const PDFVALUE& ref, PDFVALUE& out) {
  XREFENTRY* e = find_ref_entry(ref);
  // With no entry, or one still marked PDF_MISSING, out is left as the caller passed it.
  if (e && e->value.type != PDF_MISSING) copy_value(out, e->value);
}

// Replaces names /@N by references into doc, recursively.
void link_refs(PDFVALUE& v, PDFDOC* doc) {
  if (v.type == PDF_NAME && v.u.name && v.u.name->text[0] == '@') {
    // The number is read before release_value because the name's text may go with the value. For
    // /@12, atoi starts after the '@' and gives 12, so v becomes 12 0 R.
    const int32_t num = std::atoi(v.u.name->text + 1);
    release_value(v);
    v = ref_value(num, 0, doc);
  } else if (v.type == PDF_ARRAY) {
    for (int32_t i = 0; i < v.u.array->length; ++i)
      link_refs(v.u.array->elems[i], doc);
  } else if (v.type == PDF_DICT) {
    for (int32_t i = 0; i < v.u.dict->nslots; ++i)
      if (v.u.dict->slots[i].key) link_refs(v.u.dict->slots[i].value, doc);
  }
}

} // namespace

std::string system_profile(const std::string& name) { return "/usr/share/color/icc/" + name; }

std::string patched_profile(const std::string& source, size_t offset, const std::string& bytes) {
  std::string data = vtest::read_file(source);
  // Overwrites as many bytes as it puts in, so the file's other offsets stay valid as long as
  // offset plus the patch fits in the file. An offset past the end throws std::out_of_range.
  data.replace(offset, bytes.size(), bytes);
  static int counter = 0;
  const std::string path = vtest::temp_dir() + "/patched" + std::to_string(++counter) + ".icc";
  vtest::write_file(path, data);
  return path;
}

void ColourDoc::Deleter::operator()(PDFDOC* d) const { document_delete(d); }

void ColourDoc::SetUp() {
  messages.clear();
  log.clear();
  profile_paths.clear();
  host_callbacks().on_check_message = collect;
  host_callbacks().get_profile_path = profile_path;
  doc_.reset(document_create());
  doc_->log.callback = log_text;
  doc_->pass_stamp = 1;
  doc_->next_object_number = 1;
  previous_loader_ = set_object_loader(load_from_chain);
}

void ColourDoc::TearDown() {
  // The document goes first, while the loader and callbacks it was used with are still installed.
  doc_.reset();
  set_object_loader(previous_loader_);
  reset_host_callbacks();
}

void ColourDoc::target(uint32_t mode) { set_target(*doc_, mode); }

Value ColourDoc::pdf(const std::string& text) {
  const int32_t depth = opp;
  parse_object_text(*doc_, text.c_str());
  // The text has to leave exactly one value on the operand stack; "1 2" would raise the depth by
  // two and fail here. The pop to depth below then drops surplus values, so later parses start
  // level.
  EXPECT_EQ(opp, depth + 1) << text;
  PDFVALUE top{};
  opstack_pop_into(top);
  opstack_pop_to(depth);
  Value v = Value::adopt(top);
  link_refs(v, doc_.get());
  return v;
}

int32_t ColourDoc::add(const PDFVALUE& v) {
  Value r = add_new_object(*doc_, v);
  return r->u.ref.num;
}

int32_t ColourDoc::add_stream(const std::string& dict_text, const std::string& data) {
  Value dict = pdf(dict_text);
  auto* mem = new PDFOSTREAM();
  mem->write(data.data(), static_cast<unsigned>(data.size()));
  flate_compress_stream(dict, mem, 0);
  return add(dict);
}

int32_t ColourDoc::add_profile(const std::string& path, int n) {
  return add_stream("<< /N " + std::to_string(n) + " >>", vtest::read_file(path));
}

Value ColourDoc::ref(int32_t num) const { return Value::adopt(ref_value(num, 0, doc_.get())); }

Value ColourDoc::object(int32_t num) const {
  Value r = ref(num);
  XREFENTRY* e = find_ref_entry(r);
  return e ? Value(e->value) : Value();
}

std::string ColourDoc::stream_data(const PDFVALUE& stream) {
  Value s(stream);
  FilterPtr<> f(open_stream(s.get(), 1));
  std::string out;
  for (int c; (c = f->getc()) >= 0;)
    out.push_back(static_cast<char>(c));
  return out;
}

void ColourDoc::check(const PDFVALUE& cs, uint32_t roles) {
  Value c(cs);
  // The copy is detached from c, so c's destructor doesn't touch it after the check has had it,
  // and the caller keeps cs.
  PDFVALUE p = c.release();
  check_colorspace(*doc_, p, roles);
}

void ColourDoc::clear_messages() {
  messages.clear();
  pool_clear(doc_->log.keys);
}

std::vector<int32_t> ColourDoc::codes() const {
  std::vector<int32_t> out;
  for (const Msg& m : messages)
    out.push_back(m.code);
  return out;
}

bool ColourDoc::has_code(int32_t code) const { return find(code) != nullptr; }

// Returns the first match in order of arrival. The pointer goes into messages, so a later message
// or clear_messages() can invalidate it.
const Msg* ColourDoc::find(int32_t code) const {
  for (const Msg& m : messages)
    if (m.code == code) return &m;
  return nullptr;
}

} // namespace colourtest
