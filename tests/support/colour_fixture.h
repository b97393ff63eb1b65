// A document built in memory for the colour checks: values from PDF text (a name /@N stands
// for the reference N 0 R), streams stored as new objects, the host's profile paths and the
// check messages and log lines collected.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/varnel_int.h"

namespace colourtest {

struct Msg {
  int32_t code;
  uint32_t flags;
  std::string text1;
  int32_t object;
};

// A real profile file of the system (icc-profiles-free and ghostscript): the full path.
std::string system_profile(const std::string& name);
// A copy of a profile file with some header bytes changed, written to the test's temp dir.
std::string patched_profile(const std::string& source, size_t offset, const std::string& bytes);

class ColourDoc : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  varnel::PDFDOC& doc() { return *doc_; }
  // Sets the target from a conformance mode byte (0x05 PDF/A-2b, 0x80 PDF/A-4, ...).
  void target(uint32_t mode);
  // A value from PDF text; /@N names become N 0 R.
  varnel::Value pdf(const std::string& text);
  // Stores a value as a new object and returns its number.
  int32_t add(const varnel::PDFVALUE& v);
  int32_t add(const std::string& text) { return add(pdf(text)); }
  // A new stream object with the dictionary text and the data.
  int32_t add_stream(const std::string& dict_text, const std::string& data);
  // A profile stream << /N n >> over a profile file's bytes.
  int32_t add_profile(const std::string& path, int n);
  varnel::Value ref(int32_t num) const;
  // The object's value (references not followed).
  varnel::Value object(int32_t num) const;
  // The decoded data of a stream value.
  std::string stream_data(const varnel::PDFVALUE& stream);
  // Runs check_colorspace on a copy.
  void check(const varnel::PDFVALUE& cs, uint32_t roles);

  // Forgets the messages collected and the reporter's memory of delivered ones (so the same
  // finding at the same place is delivered again).
  void clear_messages();
  std::vector<int32_t> codes() const;
  bool has_code(int32_t code) const;
  const Msg* find(int32_t code) const;

public:
  static std::vector<Msg> messages;
  static std::string log;
  static std::map<int, std::string> profile_paths; // host selector -> path

private:
  struct Deleter {
    void operator()(varnel::PDFDOC* d) const;
  };
  std::unique_ptr<varnel::PDFDOC, Deleter> doc_;
  varnel::OBJECT_LOADER previous_loader_ = nullptr;
};

} // namespace colourtest
