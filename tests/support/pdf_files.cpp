/*
 * Builds PDF files by joining text and noting the byte offset of each object for the
 * cross-reference table. An update is appended the same way, with the values it needs found by
 * searching the existing text from its end. Offsets count from the start of the string, so it has
 * to be saved byte for byte, without newline conversion.
 */
#include "support/pdf_files.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vtest {

std::string make_pdf(const std::vector<std::string>& objects) {
  // The four bytes above 127 in the comment mark the file as binary for transfer programs.
  std::string out = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  // The count includes entry 0, the head of the free list, so three objects give "0 4".
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[24];
    // An entry must be exactly 20 bytes, because readers compute its position; hence the space
    // before the newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::string stream_object(const std::string& entries, const std::string& data) {
  // /Length covers the data alone, not the newline before endstream.
  return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

namespace {

// The text after the last occurrence of the key, up to the first character of `stop`.
std::string last_value(const std::string& pdf, const std::string& key, const char* stop) {
  // The last occurrence belongs to the newest trailer when the file already has updates.
  const size_t at = pdf.rfind(key);
  if (at == std::string::npos) return {};
  size_t begin = at + key.size();
  while (begin < pdf.size() && (pdf[begin] == ' ' || pdf[begin] == '\r' || pdf[begin] == '\n'))
    ++begin;
  return pdf.substr(begin, pdf.find_first_of(stop, begin) - begin);
}

} // namespace

std::string append_update(const std::string& pdf, int number, const std::string& object) {
  const std::string prev = last_value(pdf, "startxref", " \r\n%");
  const std::string root = last_value(pdf, "/Root", "/>");
  if (prev.empty() || root.empty()) return {};
  // /Size is one more than the highest object number: a file with /Size 5 that gains object 7 gets
  // 8, while replacing object 3 keeps 5.
  const long size =
      std::max(std::atol(last_value(pdf, "/Size", " />\r\n").c_str()), long(number) + 1);
  std::string out = pdf;
  if (out.back() != '\n') out += '\n';
  const size_t offset = out.size();
  out += std::to_string(number) + " 0 obj\n" + object + "\nendobj\n";
  const size_t xref = out.size();
  char line[24];
  std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
  out += "xref\n" + std::to_string(number) + " 1\n" + line;
  out += "trailer\n<< /Size " + std::to_string(size) + " /Root " + root + " /Prev " + prev +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

} // namespace vtest
