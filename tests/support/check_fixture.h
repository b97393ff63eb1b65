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
  // The table of callbacks for an export call, collecting into the same members.
  static VARNEL_CALLBACKS table(bool profiles = false);
};

// A file of `pages` pages that each run the content with the resources. Objects: 1 the
// catalog (with the extra entries), 2 the page tree, 3... the more objects, then the pages and
// the content stream.
std::string page_file(const std::string& content, int pages = 1, const std::string& catalog = "",
                      const std::string& version = "1.4",
                      const std::vector<std::string>& more_objects = {},
                      const std::string& resources = "<< >>");

// Writes the file into a new temporary folder and opens it with the conformance mode.
DocPtr open_text(const std::string& pdf, uint32_t mode);

} // namespace checktest
