/*
 * Builds a small tagged PDF as text from the parts a test supplies, opens it through the check
 * fixture and reads back what the host recorded. The readers at the end work on the static lists
 * of Host, so a Host must be installed and the check must have run before they are called.
 */
#include "tag_check_doc.h"

#include "core/errors.h"
#include "support/support.h"
#include "tagged/tagging.h"

using checktest::Host;

namespace tagtest {

int thrown_code(varnel::PDFDOC& doc) {
  try {
    varnel::check_tags(doc);
  } catch (const varnel::VarnelError& e) {
    return e.code;
  }
  return 0;
}

std::string TaggedFile::text() const {
  std::vector<std::string> all = {"", "", "<< /Type /StructTreeRoot " + root + " >>"};
  // The given objects go in before the pages because page() counts them: with two of them, page 0
  // is object 4 + 2 = 6, its content 7, and page 1 is 8.
  all.insert(all.end(), objects.begin(), objects.end());
  std::vector<std::string> pages = contents.empty() ? std::vector<std::string>{""} : contents;
  std::string kids;
  for (size_t i = 0; i < pages.size(); ++i) {
    const int n = page(int(i));
    kids += std::to_string(n) + " 0 R ";
    all.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /StructParents " +
                  std::to_string(i) + " /Resources " + resources + " /Contents " +
                  std::to_string(n + 1) + " 0 R " +
                  (i < page_entries.size() ? page_entries[i] : std::string()) + " >>");
    all.push_back(vtest::stream_object("", pages[i]));
  }
  all[0] = "<< /Type /Catalog /Pages 2 0 R " + catalog + " >>";
  all[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
  if (!more_objects_after.empty()) all.push_back(more_objects_after);
  return vtest::make_pdf(all);
}

checktest::DocPtr open_tagged(const TaggedFile& file, uint32_t mode) {
  return checktest::open_text(file.text(), mode);
}

int count(int32_t code) { return Host::code_count(code); }
int count(int32_t code, uint32_t flags) { return Host::count(code, flags); }

std::vector<int32_t> codes(bool notices) {
  std::vector<int32_t> out;
  for (const CHECKMSG& m : Host::messages)
    if (notices || m.flags != 0x10) out.push_back(m.code);
  return out;
}

std::string text(int32_t code, int k) {
  // messages and texts run in parallel by index. The first message with the code decides, even
  // when it has no text k.
  for (size_t i = 0; i < Host::messages.size(); ++i)
    if (Host::messages[i].code == code)
      return size_t(k) < Host::texts[i].size() ? Host::texts[i][size_t(k)] : "";
  return "";
}

int32_t object_of(int32_t code) {
  for (const CHECKMSG& m : Host::messages)
    if (m.code == code) return m.object;
  return -1;
}

} // namespace tagtest
