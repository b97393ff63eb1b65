/*
 * Drives the document's colour converter from test values. A source space is set first; if that
 * yields a transform, the components are pushed on the operand stack, converted into a memory
 * stream and returned as text, which numbers_of can turn back into numbers. Source and target are
 * passed as copies, so the test's own values stay usable.
 */
#include "support/converter_fixture.h"

#include <sstream>

#include "core/document.h"
#include "core/memstream.h"
#include "core/opstack.h"
#include "core/parser.h"
#include "image/color_converter.h"

using namespace varnel;

namespace colourtest {

// These are built during static initialisation; system_profile only joins strings, so it needs
// nothing initialised earlier.
const std::string kSrgbIcc = system_profile("sRGB.icc");
const std::string kAdobeRgbIcc = system_profile("compatibleWithAdobeRGB1998.icc");
const std::string kGrayIcc = system_profile("Gray.icc");
const std::string kCmykIcc = system_profile("ghostscript/default_cmyk.icc");

COLORCONVERTER& ConverterDoc::converter() { return doc().converter; }

void ConverterDoc::set_target(const PDFVALUE& space) {
  Value v(space);
  PDFVALUE p = v.release();
  converter_set_target(converter(), p);
}

void* ConverterDoc::set_source(const PDFVALUE& space) {
  Value v(space);
  PDFVALUE p = v.release();
  return converter_set_source(converter(), p);
}

Value ConverterDoc::icc_space(const std::string& path, int n) {
  return pdf("[/ICCBased /@" + std::to_string(add_profile(path, n)) + "]");
}

Value ConverterDoc::intent_profile(const std::string& path, int n) {
  return ref(add_profile(path, n));
}

void ConverterDoc::host_cmyk(const std::string& path) {
  if (path.empty())
    profile_paths.erase(1);
  else
    profile_paths[1] = path;
}

std::string ConverterDoc::convert(const PDFVALUE& space, const std::vector<double>& components) {
  if (!set_source(space)) return "unchanged";
  const int32_t depth = opp;
  for (double c : components)
    opstack_push(real_value(c));
  PDFOSTREAM out;
  converter_convert_operands(converter(), out, 0);
  // Brings the stack back to its starting depth whatever the conversion left on it, so one case
  // can't feed operands to the next.
  opstack_pop_to(depth);
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

std::string ConverterDoc::convert_text(const PDFVALUE& space, const std::string& components) {
  if (!set_source(space)) return "unchanged";
  // The guard is made before parsing, so its depth excludes the components the parser pushes.
  OpstackGuard guard;
  parse_object_text(doc(), components.c_str());
  PDFOSTREAM out;
  converter_convert_operands(converter(), out, 0);
  opstack_pop_to(guard.depth());
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

std::vector<double> ConverterDoc::convert_values(const PDFVALUE& space,
                                                 const std::vector<double>& components) {
  const std::string text = convert(space, components);
  return text == "unchanged" ? std::vector<double>() : numbers_of(text);
}

std::vector<double> numbers_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> out;
  // Reading stops at the first token that isn't a number: "0.5 0.25 x" gives two values.
  for (double x; in >> x;)
    out.push_back(x);
  return out;
}

} // namespace colourtest
