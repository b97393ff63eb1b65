// A document built in memory (ColourDoc) with the colour converter at hand: targets and sources
// from PDF text or profile files, and colours converted the way content colours are, through
// the operand stack into text.
#pragma once

#include <string>
#include <vector>

#include "image/color_converter.h"
#include "support/colour_fixture.h"

namespace colourtest {

// Profile files of the system (icc-profiles-free and ghostscript).
extern const std::string kSrgbIcc;
extern const std::string kAdobeRgbIcc;
extern const std::string kGrayIcc;
extern const std::string kCmykIcc; // ghostscript's default_cmyk.icc

// Public, so that tables of cases can build their spaces with it.
class ConverterDoc : public ColourDoc {
public:
  using ColourDoc::add;
  using ColourDoc::add_profile;
  using ColourDoc::add_stream;
  using ColourDoc::doc;
  using ColourDoc::pdf;
  using ColourDoc::ref;

  varnel::COLORCONVERTER& converter();
  // Sets the converter's target (a copy of the value).
  void set_target(const varnel::PDFVALUE& space);
  // Sets the source (a copy) and returns the transform.
  void* set_source(const varnel::PDFVALUE& space);
  // [/ICCBased N 0 R] over a new profile stream with /N n of the file's bytes.
  varnel::Value icc_space(const std::string& path, int n);
  // A new profile stream over a file, as an output intent's DestOutputProfile (a reference).
  varnel::Value intent_profile(const std::string& path, int n);
  // Makes the host's full CMYK profile the file (empty: none).
  void host_cmyk(const std::string& path);

  // Sets the source and converts one colour through the operand stack as a content colour
  // operator does: the text written ("0.5 " per component) or "unchanged" without a transform.
  std::string convert(const varnel::PDFVALUE& space, const std::vector<double>& components);
  // The same with the components as content text (read by the lexer), e.g. "0.3 0.7 1".
  std::string convert_text(const varnel::PDFVALUE& space, const std::string& components);
  // The same as numbers (empty without a transform).
  std::vector<double> convert_values(const varnel::PDFVALUE& space,
                                     const std::vector<double>& components);
};

// Numbers of a text, separated by blanks.
std::vector<double> numbers_of(const std::string& text);

} // namespace colourtest
