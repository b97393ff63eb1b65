/*
 * Generates small PDF files as text, opens them through a temporary file, runs the checks and
 * collects what they report. The callbacks write into static members of Host, so all Host objects
 * share one set of results and constructing another clears it. A test therefore creates its Host
 * first, then builds a file, passes it to check_text and reads the counts and texts. The remaining
 * helpers turn values of the checked document into strings for comparison.
 */
#include "support/check_fixture.h"

#include <algorithm>
#include <cstring>

#include "core/dict.h"
#include "core/dynarray.h"
#include "core/host_callbacks.h"
#include "core/names.h"
#include "core/open_document.h"
#include "core/opstack.h"
#include "core/resolve.h"
#include "pdfa/check_services.h"
#include "support/fixture_writer.h"
#include "support/pdf_files.h"
#include "support/support.h"
#include "support/xmp_support.h"

using namespace varnel;

namespace checktest {

std::vector<CHECKMSG> Host::messages;
std::vector<std::vector<std::string>> Host::texts;
std::string Host::log;
std::vector<std::pair<int, int>> Host::progress;

namespace {

std::string g_rgb_profile = "/usr/share/color/icc/sRGB.icc";
std::string g_cmyk_profile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// 0 selects the RGB profile and any other number the CMYK one. The cast only fits the callback's
// return type; the characters still belong to the global strings.
char* system_profile(int which) {
  return const_cast<char*>(which == 0 ? g_rgb_profile.c_str() : g_cmyk_profile.c_str());
}

} // namespace

VARNEL_CALLBACKS Host::table(bool profiles) {
  VARNEL_CALLBACKS cb;
  // Callbacks that are not assigned below stay null.
  std::memset(&cb, 0, sizeof cb);
  // The lambdas capture nothing, so they convert to plain function pointers; this is why the
  // results have to be static.
  cb.on_check_message = [](CHECKMSG* m) {
    messages.push_back(*m);
    std::vector<std::string> t;
    for (const char* text : m->text)
      if (text) t.emplace_back(text);
    // One entry is added even for a message without texts, which keeps texts[i] paired with
    // messages[i]. Null texts are left out, so {null, "a"} is stored as just "a" at position 0.
    texts.push_back(t);
  };
  cb.on_log_text = [](const char* text) { log += text; };
  cb.on_progress = [](int done, int total) { progress.emplace_back(done, total); };
  if (profiles) cb.get_profile_path = system_profile;
  return cb;
}

// Results of an earlier Host are dropped before the callbacks go in. The slots are assigned one by
// one, so those not named here keep their values, and so does the profile slot when profiles is
// false.
Host::Host(bool profiles) {
  messages.clear();
  texts.clear();
  log.clear();
  progress.clear();
  VARNEL_CALLBACKS cb = table(profiles);
  HostCallbackSlots& h = host_callbacks();
  h.on_check_message = cb.on_check_message;
  h.on_log_text = cb.on_log_text;
  h.on_progress = cb.on_progress;
  if (profiles) h.get_profile_path = cb.get_profile_path;
}

// The collected results are not cleared here and can still be read after the Host is gone.
Host::~Host() {
  reset_host_callbacks();
  opstack_free();
}

// The flags must match exactly; a message with one more bit set is not counted.
int Host::count(int32_t code, uint32_t flags) {
  return int(std::count_if(messages.begin(), messages.end(),
                           [&](const CHECKMSG& m) { return m.code == code && m.flags == flags; }));
}

int Host::code_count(int32_t code) {
  return int(std::count_if(messages.begin(), messages.end(),
                           [&](const CHECKMSG& m) { return m.code == code; }));
}

int Host::count_without_metadata() {
  // The metadata stream missing, and the codes of the identification rules.
  auto metadata = [](int32_t c) {
    // The ranges include both ends: 59 and 62 are left out of the count, 63 is in it.
    return c == 89 || (c >= 59 && c <= 62) || c == 83 || c == 84 || c == 90 ||
           (c >= 93 && c <= 98) || (c >= 110 && c <= 116) || c == 289 || c == 319 ||
           (c >= 333 && c <= 364) || c == 432 || (c >= 461 && c <= 464) || c == 489 || c == 500 ||
           c == 501;
  };
  return int(std::count_if(messages.begin(), messages.end(),
                           [&](const CHECKMSG& m) { return !metadata(m.code); }));
}

std::vector<std::string> Host::first_texts(int32_t code) {
  std::vector<std::string> out;
  // Relies on messages and texts having the same length and order.
  for (size_t i = 0; i < messages.size(); ++i)
    if (messages[i].code == code) out.push_back(texts[i].empty() ? "" : texts[i][0]);
  return out;
}

int Host::log_count(const std::string& text) {
  int n = 0;
  // The search resumes one character after each match, so overlapping matches count: "aa" occurs
  // twice in "aaa".
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
    ++n;
  return n;
}

namespace {

// The trailer gets a file identifier, as written files have (a file without one is a finding
// of the trailer rules under PDF/A).
std::string with_file_id(std::string pdf) {
  // The searched text is 11 characters long, so the identifier goes in right behind it. The
  // generated file must contain exactly this reference, with the catalog as object 1; the last
  // occurrence is used because the content may hold the same text earlier.
  const size_t at = pdf.rfind("/Root 1 0 R");
  pdf.insert(at + 11, " /ID [<5661726e656c2d66697874757265> <5661726e656c2d66697874757265>]");
  return pdf;
}

} // namespace

std::string page_file(const std::string& content, int pages, const std::string& catalog,
                      const std::string& version, const std::vector<std::string>& more_objects,
                      const std::string& resources) {
  // Object n stands at index n - 1. The page tree is an empty placeholder until the page numbers
  // are known.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R " + catalog + " >>", ""};
  objects.insert(objects.end(), more_objects.begin(), more_objects.end());
  // With two more objects and three pages, the pages are objects 5, 6 and 7 and their shared
  // content stream is object 8.
  const int first_page = 3 + int(more_objects.size());
  const int content_obj = first_page + pages;
  std::string kids;
  for (int i = 0; i < pages; ++i) {
    kids += std::to_string(first_page + i) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources " +
                      resources + " /Contents " + std::to_string(content_obj) + " 0 R >>");
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  objects.push_back(vtest::stream_object("", content));
  std::string pdf = with_file_id(vtest::make_pdf(objects));
  // The version follows the five characters "%PDF-". It should be three characters long, such as
  // "2.0", so that the byte offsets in the file stay right.
  pdf.replace(5, 3, version);
  return pdf;
}

std::string one_page_file(const std::string& page_entries, const std::string& content,
                          const std::vector<std::string>& more_objects, const std::string& catalog,
                          const std::string& version) {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R " + catalog + " >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R " +
          std::string(page_entries.find("/MediaBox") == std::string::npos
                          ? "/MediaBox [0 0 200 200] "
                          : "") +
          page_entries + " /Contents 4 0 R >>",
      vtest::stream_object("", content)};
  objects.insert(objects.end(), more_objects.begin(), more_objects.end());
  std::string pdf = with_file_id(vtest::make_pdf(objects));
  pdf.replace(5, 3, version);
  return pdf;
}

Checked check_text(const std::string& pdf, uint32_t mode, const std::vector<int>& do_not_fix) {
  Checked c;
  c.doc = open_text(pdf, mode);
  // A file that does not open gives a null doc and a default page, so callers test doc first.
  if (!c.doc) return c;
  for (int code : do_not_fix) {
    // The table holds one byte per code, and its length is kept one above the highest code: {5, 3}
    // gives a length of 6. The marks are set before the checks run.
    dynarray_grow_byte(c.doc->do_not_fix, code) = 1;
    if (c.doc->do_not_fix_length <= code) c.doc->do_not_fix_length = code + 1;
  }
  run_checks(*c.doc);
  // Fetched after the run, so it shows the page as the checks left it. Checked declares doc before
  // page, so the page value is released before its document.
  c.page = Value::adopt(ref_value(3, 0, c.doc.get()));
  resolve_ref(c.page);
  return c;
}

std::string object_text(PDFDOC& doc, int num) {
  Value v = Value::adopt(ref_value(num, 0, &doc));
  resolve_ref(v);
  return vtest::fixture_value_text(v);
}

std::string entry_text(const PDFVALUE& dict, const char* key) {
  Value v = dict_get(dict, intern_name(key));
  resolve_ref(v);
  // An entry that resolves to null gives "", the same as no text at all.
  return v.type() == PDF_NULL ? "" : vtest::fixture_value_text(v);
}

std::string string_text(const PDFVALUE& v) {
  // Resolving works on a local Value, and the stored length is used, so zero bytes inside the
  // string are kept.
  Value s(v);
  if (resolve_ref(s) != PDF_STRING || !s->u.string) return "";
  return std::string(reinterpret_cast<const char*>(s->u.string->data), size_t(s->u.string->length));
}

DocPtr open_text(const std::string& pdf, uint32_t mode) {
  const std::string path = vtest::temp_dir() + "/in.pdf";
  vtest::write_file(path, pdf);
  // The returned pointer owns the document and is null when opening fails.
  return DocPtr(open_document_file(path.c_str(), "", mode));
}

std::string pdfa_metadata_object(const std::string& part, const std::string& conformance) {
  // Each element declares the namespace itself, so the body does not depend on a declaration
  // around it.
  const std::string ns = " xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"";
  std::string body = "<pdfaid:part" + ns + ">" + part + "</pdfaid:part>";
  if (!conformance.empty())
    body += "<pdfaid:conformance" + ns + ">" + conformance + "</pdfaid:conformance>";
  // Part "4" with an empty conformance gives the part and the rev element, and no conformance
  // element.
  if (part == "4") body += "<pdfaid:rev" + ns + ">2020</pdfaid:rev>";
  return vtest::stream_object("/Type /Metadata /Subtype /XML", vtest::xmp_packet_text(body));
}

} // namespace checktest
