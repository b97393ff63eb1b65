// A document made in memory for the interpreter tests: values from PDF text, content streams
// held in memory, and the checks, images and colour spaces that a run reaches, recorded.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/document.h"
#include "core/varnel_int.h"

namespace contenttest {

struct DrawnImage {
  double ctm[6];
  double inv_ctm_det;
  varnel::Value image;
  uint32_t roles;
};

struct CheckedSpace {
  std::string text;
  uint32_t roles;
  int32_t element;
};

class ContentDoc {
public:
  ContentDoc();
  ~ContentDoc();
  ContentDoc(const ContentDoc&) = delete;
  ContentDoc& operator=(const ContentDoc&) = delete;

  varnel::PDFDOC& doc() { return *doc_; }
  // A value from PDF object syntax (no references, no streams).
  varnel::Value parse(const std::string& text);
  // A stream whose dictionary is the given text and whose data are the bytes, held in memory.
  varnel::Value stream(const std::string& dict, const std::string& data);
  // Sets up as the page rules do (resources and owner, scope, reset state, page 0) and
  // interprets the streams in order; the operands left are not dropped. Returns the return
  // code thrown (0 for none).
  int run(const std::vector<varnel::Value>& streams);
  int run(const std::string& content) { return run({stream("<< >>", content)}); }
  // The data of a stream, decoded.
  std::string data(const varnel::PDFVALUE& stream);

  varnel::Value resources;          // the page's resources
  varnel::Value page;               // the resource owner
  std::vector<int32_t> messages;    // codes reported, in order
  std::vector<DrawnImage> images;   // images drawn
  std::vector<CheckedSpace> spaces; // colour spaces checked

private:
  std::unique_ptr<varnel::PDFDOC, varnel::DocumentDeleter> doc_;
};

// The text of a name-valued key of a dictionary ("" when it is no name).
std::string name_of(const varnel::PDFVALUE& dict, const char* key);

} // namespace contenttest
