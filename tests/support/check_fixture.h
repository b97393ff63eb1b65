// Shared by the check-framework and rule tests: a host that collects messages (with their
// texts), log lines and progress, and small generated files with pages that run a given
// content.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/document.h"
#include "varnel.h"

namespace checktest {

// Target bytes of open_document (the named target, bit 3 set) for the rule tests.
namespace modes {
constexpr uint32_t kPdfA1b = 0x08, kPdfA2b = 0x0D, kPdfA3b = 0x1D, kPdfA4 = 0x88, kPdfA4e = 0x89,
                   kPdfA4f = 0x8A, kPdfUA1 = 0x0B, kPdfUA2 = 0x8B, kPdfX1a = 0x1A, kPdfX3 = 0x1B,
                   kPdfX4 = 0x1F, kPdfX5g = 0x4B, kPdfX5pg = 0x4F, kPdfE = 0x5F, kPdf20 = 0x0F,
                   kAccess = 0x0A;
} // namespace modes

using DocPtr = std::unique_ptr<varnel::PDFDOC, varnel::DocumentDeleter>;

// Installs collecting callbacks (and, when profiles is set, the system sRGB and CMYK profiles
// as the host's profiles) for its lifetime; afterwards the default callbacks and an empty
// operand stack.
struct Host {
  explicit Host(bool profiles = false);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  static std::vector<CHECKMSG> messages;
  // The texts of each message (messages[i].text points at storage that is gone after the call).
  static std::vector<std::vector<std::string>> texts;
  static std::string log;
  static std::vector<std::pair<int, int>> progress;

  // Messages with the code (and flags); how often the text stands in the log.
  static int count(int32_t code, uint32_t flags);
  static int code_count(int32_t code);
  static int log_count(const std::string& text);
  // Messages other than those about the document's metadata stream and its conformance
  // identification (the generated files have neither).
  static int count_without_metadata();
  // The first texts of the messages with the code, in order ("" for a message without one).
  static std::vector<std::string> first_texts(int32_t code);
  // The table of callbacks for an export call, collecting into the same members.
  static VARNEL_CALLBACKS table(bool profiles = false);
};

// The files below have a usable /ID in their trailer.
// A file of `pages` pages that each run the content with the resources. Objects: 1 the
// catalog (with the extra entries), 2 the page tree, 3... the more objects, then the pages and
// the content stream.
std::string page_file(const std::string& content, int pages = 1, const std::string& catalog = "",
                      const std::string& version = "1.4",
                      const std::vector<std::string>& more_objects = {},
                      const std::string& resources = "<< >>");

// A file of one page with free page entries. Objects: 1 the catalog (with the extra entries),
// 2 the page tree, 3 the page (its entries; /MediaBox [0 0 200 200] unless they give one),
// 4 its content stream, 5... the more objects.
std::string one_page_file(const std::string& page_entries, const std::string& content = "",
                          const std::vector<std::string>& more_objects = {},
                          const std::string& catalog = "", const std::string& version = "1.4");

// A metadata stream object whose packet states the PDF/A part and conformance (none when
// empty), with pdfaid:rev 2020 for part 4.
std::string pdfa_metadata_object(const std::string& part, const std::string& conformance);

// Opens the file and runs the check; the page (object 3) after it, resolved.
struct Checked {
  DocPtr doc;
  varnel::Value page;
};
Checked check_text(const std::string& pdf, uint32_t mode, const std::vector<int>& do_not_fix = {});

// The text of an object's value (qpdf-like syntax) or of a dictionary entry's value.
std::string object_text(varnel::PDFDOC& doc, int num);
std::string entry_text(const varnel::PDFVALUE& dict, const char* key);
// The bytes of a string value (references followed), "" for any other value.
std::string string_text(const varnel::PDFVALUE& v);

// Writes the file into a new temporary folder and opens it with the conformance mode.
DocPtr open_text(const std::string& pdf, uint32_t mode);

} // namespace checktest
