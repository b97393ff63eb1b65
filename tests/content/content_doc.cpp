/*
 * Runs content streams held in memory through the interpreter and records the messages, images and
 * colour spaces that the run reaches. The hooks installed in the library are plain functions, so
 * they find their fixture through one file-wide pointer, set on construction and cleared on
 * destruction; while it is null they record nothing. Only one ContentDoc should be alive at a
 * time, because a second takes over the pointer and the hooks.
 */
#include "content_doc.h"

#include <cstring>

#include <gtest/gtest.h>

#include "content/colorspace_check.h"
#include "content/interpreter.h"
#include "content/xobjects.h"
#include "core/host_callbacks.h"
#include "core/memstream.h"
#include "core/parser.h"
#include "core/stream_open.h"
#include "core/streamrec.h"
#include "core/value_text.h"
#include "support/value_builders.h"

using namespace varnel;

namespace contenttest {

namespace {
ContentDoc* g_current = nullptr;

void on_message(CHECKMSG* msg) {
  if (g_current) g_current->messages.push_back(msg->code);
}
void on_image(PDFDOC& doc, const PDFVALUE& image) {
  if (!g_current) return;
  DrawnImage d;
  // Copied now, because later operators go on changing the state.
  std::memcpy(d.ctm, doc.gstate.ctm, sizeof d.ctm);
  d.inv_ctm_det = doc.gstate.inv_ctm_det;
  d.image = Value(image);
  d.roles = doc.color.content_roles;
  g_current->images.push_back(std::move(d));
}
void on_space(PDFDOC& doc, const PDFVALUE& cs, COLORROLE roles) {
  if (!g_current) return;
  // Names by their text, other spaces as the trace renders them.
  std::string text = cs.type == PDF_NAME ? std::string("/") + name_record_text(cs.u.name)
                                         : std::string(value_to_text(cs));
  g_current->spaces.push_back({text, roles, doc.loc.element});
}
} // namespace

ContentDoc::ContentDoc() : doc_(document_create()) {
  g_current = this;
  host_callbacks().on_check_message = on_message;
  set_image_draw_observer(on_image);
  set_colorspace_observer(on_space);
  new_dict_value(resources, 3);
  new_dict_value(page, 3);
}

ContentDoc::~ContentDoc() {
  g_current = nullptr;
  set_image_draw_observer(nullptr);
  set_colorspace_observer(nullptr);
  reset_host_callbacks();
  // The recorded images go while the document still exists: doc_ is declared last, so it is the
  // first member destroyed.
  images.clear();
  opstack_pop(opp);
}

Value ContentDoc::parse(const std::string& text) { return vtest::parse_value(*doc_, text); }

Value ContentDoc::stream(const std::string& dict, const std::string& data) {
  return vtest::memory_stream(*doc_, dict, data);
}

// A thrown code ends the loop, so later streams do not run, but the scope depth is still lowered.
// The graphics state stays for the test to read, and the recorded lists grow over several runs.
int ContentDoc::run(const std::vector<Value>& streams) {
  PDFDOC& d = *doc_;
  assign_value(d.current_resources, resources);
  assign_value(d.inherited_resources, resources);
  assign_value(d.resource_owner, page);
  ++d.scope_depth;
  reset_gstate(d);
  d.loc.page = 0;
  d.loc.element = -1;
  d.loc.element_kind = -1;
  int code = 0;
  try {
    for (const Value& s : streams) {
      Value copy(s);
      interpret_content(d, copy);
    }
  } catch (const VarnelError& e) {
    code = e.code;
  }
  --d.scope_depth;
  return code;
}

std::string ContentDoc::data(const PDFVALUE& stream) { return vtest::stream_data(stream); }

std::string name_of(const PDFVALUE& dict, const char* key) {
  Value v = dict_get(dict, intern_name(key));
  if (v.type() != PDF_NAME) return "";
  return name_record_text(v->u.name);
}

} // namespace contenttest
