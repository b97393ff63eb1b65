/*
 * Opens a PDF with the library, applies options and writes it out again, as a plain or a
 * linearized file. Both entry points share write_pdf and differ in its last argument. The result
 * is 0 or an error code, so callers see no VarnelError.
 */
#include "rewrite_driver.h"

#include <cstring>
#include <memory>

#include "api/options.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/file_stream.h"
#include "core/open_document.h"
#include "writer/linear_layout.h"
#include "writer/plain_writer.h"

namespace vtest {

namespace {

int write_pdf(const std::string& input, const std::string& output,
              const std::vector<std::string>& options, const std::string& password,
              bool linearized) {
  using namespace varnel;
  // These pointers refer to the caller's strings, which outlive doc.
  std::vector<const char*> items;
  for (const std::string& s : options)
    items.push_back(s.c_str());
  try {
    std::unique_ptr<PDFDOC, DocumentDeleter> doc(
        open_document_file(input.c_str(), password.c_str(), 0));
    parse_options(doc->options, int(items.size()), items.data());
    // Two keys are also applied directly to the document; when one is repeated, the last item
    // wins.
    for (const char* item : items) {
      if (const char* v = match_option_key(item, "OwnerPassword")) {
        // A long password is cut to fit. The array's last byte is not written, so termination
        // relies on its being zero already.
        std::strncpy(doc->owner_password, v, sizeof doc->owner_password - 1);
      } else if (const char* m = match_option_key(item, "MagicComment")) {
        doc->magic_comment = m;
      }
    }
    FILTER* out = filter_open_write(output.c_str());
    if (!out) return IOERROR;
    if (linearized)
      write_linearized_file(*doc, out);
    else
      write_document(*doc, out);
    return 0;
  } catch (const VarnelError& e) {
    // Exceptions of other types pass through to the caller.
    return e.code;
  }
}

} // namespace

int rewrite_pdf(const std::string& input, const std::string& output,
                const std::vector<std::string>& options, const std::string& password) {
  return write_pdf(input, output, options, password, false);
}

int linearize_pdf(const std::string& input, const std::string& output,
                  const std::vector<std::string>& options, const std::string& password) {
  return write_pdf(input, output, options, password, true);
}

} // namespace vtest
