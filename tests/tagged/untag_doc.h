// A small PDF file made from object texts, opened, and taken through the removal of tags in
// memory, with what the tests read back: objects, keys and decoded stream data.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/document.h"

namespace tagtest {

class UntagDoc {
public:
  // Objects numbered from 1 (object 1 is the catalog), written as a classic file.
  explicit UntagDoc(const std::vector<std::string>& objects);
  ~UntagDoc();
  UntagDoc(const UntagDoc&) = delete;
  UntagDoc& operator=(const UntagDoc&) = delete;

  varnel::PDFDOC& doc() { return *doc_; }
  const std::string& path() const { return path_; }
  // Runs untag_document; the return code it threw, or 0.
  int untag();
  // Runs autotag_document (the programs from the host callbacks); the code it threw, or 0.
  int retag();
  // Object n resolved.
  varnel::Value object(int n);
  // Whether object n (a dictionary) has the key.
  bool has(int n, const char* key);
  // The value under key of object n's dictionary, resolved.
  varnel::Value get(int n, const char* key);
  // Object n's stream data, decoded, or as they stand.
  std::string data(int n, int decode = 1);
  std::string raw(int n) { return data(n, 0); }

private:
  std::string path_;
  std::unique_ptr<varnel::PDFDOC, varnel::DocumentDeleter> doc_;
};

} // namespace tagtest
