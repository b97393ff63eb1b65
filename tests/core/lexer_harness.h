// A document whose lexer reads given bytes, with a counting host callback for check messages,
// and a compact rendering of values for tables of expected results.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/document.h"

namespace coretest {

struct SeenMessage {
  uint32_t flags;
  int32_t code;
  int32_t object;
  int32_t generation;
};

class LexerHarness {
public:
  // A new document under the conformance mode (0xD6: no target).
  explicit LexerHarness(uint32_t mode = 0xD6);
  ~LexerHarness();
  LexerHarness(const LexerHarness&) = delete;
  LexerHarness& operator=(const LexerHarness&) = delete;

  varnel::PDFDOC& doc() { return *doc_; }
  // The bytes become the document's input and the lexer's input.
  void feed(const std::string& bytes);
  // Reads tokens until next_token returns 0; returns the values left above the starting
  // depth, rendered, and pops them.
  std::vector<std::string> scan(const std::string& bytes);
  // Messages the host received, in order.
  std::vector<SeenMessage> messages;
  std::vector<int32_t> codes() const;

private:
  static void on_message(CHECKMSG* msg);
  std::unique_ptr<varnel::PDFDOC, varnel::DocumentDeleter> doc_;
  std::string input_;
  void (*previous_)(CHECKMSG*);
};

// null, true, int:5, real:0.5, /Name (bytes outside 0x21..0x7E as #xx), kw:text,
// (bytes, with \xHH for bytes outside 0x20..0x7E), [a b], <</K v ...>> (slot order, empty
// slots skipped), mark:[, mark:<<, ref:1:0.
std::string describe(const varnel::PDFVALUE& v);

// Renders the operands above depth and pops them.
std::vector<std::string> take_operands(int32_t depth);

} // namespace coretest
