// colour: the document colour converter from the command line.
//
//   colour [-c CMYK.icc] [-t gray|cmyk:FILE] SPACE [C1 ...]
//       Converts colours of SPACE as a grey conversion (-t gray, the default) or a PDF/X-1a
//       conversion whose output intent holds FILE (-t cmyk:FILE) converts content colours, and
//       prints the target components as they are written into content (or "unchanged" when
//       the converter has no transform for SPACE). SPACE is DeviceGray, DeviceRGB, DeviceCMYK,
//       icc:FILE (an ICCBased stream over the file, /N from its colour-space signature) or a
//       colour-space array in PDF syntax. -c names the file the host answers for the CMYK
//       profile (none without it). Without components, one colour a line is read from standard
//       input. A failure prints its return code on standard error; the exit status is then 1.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "content/icc_profile.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/host_callbacks.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/opstack.h"
#include "core/parser.h"
#include "core/stream_open.h"
#include "core/targets.h"
#include "image/color_converter.h"

using namespace varnel;

namespace {

std::string g_cmyk_profile; // what the host answers for the CMYK profile

char* host_profile_path(int which) {
  return which == kProfileFullCmyk && !g_cmyk_profile.empty()
             ? const_cast<char*>(g_cmyk_profile.c_str())
             : nullptr;
}

int usage() {
  std::fprintf(stderr, "usage: colour [-c CMYK.icc] [-t gray|cmyk:FILE] SPACE [C1 ...]\n");
  return 2;
}

void fail(int code, const std::string& what) {
  std::fprintf(stderr, "colour: %s: error %d (%s)\n", what.c_str(), code, return_code_name(code));
}

// A profile stream over the file's bytes, /N from the profile's colour-space signature.
Value profile_stream(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw_ioerror();
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int32_t n = 0;
  if (bytes.size() >= 20) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + 16;
    n = icc_signature_channels((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) |
                               (uint32_t(p[2]) << 8) | p[3]);
  }
  Value stream;
  new_dict_value(stream, 1);
  dict_put(stream, N_N, int_value(n));
  auto* data = new PDFOSTREAM();
  data->write(bytes.data(), int(bytes.size()));
  flate_compress_stream(stream, data, 0); // takes the data over
  return stream;
}

Value colour_space(PDFDOC& doc, const std::string& text) {
  if (text.rfind("icc:", 0) == 0) {
    Value array;
    new_array_value(array, 2);
    array->u.array->elems[0] = builtin_name_value(N_ICCBased).release();
    Value stream = profile_stream(text.substr(4));
    array->u.array->elems[1] = stream.release();
    return array;
  }
  // A bare name is a device space.
  const std::string pdf = text.empty() || text[0] == '[' || text[0] == '/' ? text : "/" + text;
  OpstackGuard guard;
  parse_object_text(doc, pdf.c_str());
  if (opp != guard.depth() + 1) {
    opstack_pop_to(guard.depth());
    throw_syntaxerror(); // not one value
  }
  Value space;
  opstack_pop_into(space);
  return space;
}

// Converts the colour in the text and prints it; false when it failed.
bool convert_line(COLORCONVERTER& converter, PDFDOC& doc, const std::string& components) {
  OpstackGuard guard;
  try {
    if (!converter.transform) {
      std::puts("unchanged");
      return true;
    }
    parse_object_text(doc, components.c_str());
    const int32_t given = opp - guard.depth();
    if (given != converter.in_channels) {
      std::fprintf(stderr, "colour: '%s': %d components, the space has %d\n", components.c_str(),
                   given, converter.in_channels);
      opstack_pop_to(guard.depth());
      return false;
    }
    PDFOSTREAM out;
    converter_convert_operands(converter, out, 0);
    opstack_pop_to(guard.depth());
    std::string text(reinterpret_cast<const char*>(out.data()), out.size());
    if (!text.empty() && text.back() == ' ') text.pop_back();
    std::puts(text.c_str());
    return true;
  } catch (const VarnelError& e) {
    fail(e.code, "'" + components + "'");
    return false;
  }
}

int run(int argc, char** argv) {
  std::string target = "gray";
  int i = 1;
  for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
    if (std::strcmp(argv[i], "-c") == 0)
      g_cmyk_profile = argv[i + 1];
    else if (std::strcmp(argv[i], "-t") == 0)
      target = argv[i + 1];
    else
      return usage();
  }
  if (i >= argc || (target != "gray" && target.rfind("cmyk:", 0) != 0)) return usage();
  const std::string space_text = argv[i++];

  host_callbacks().get_profile_path = host_profile_path;
  std::unique_ptr<PDFDOC, DocumentDeleter> doc(document_create());
  COLORCONVERTER& converter = doc->converter;
  try {
    Value t;
    if (target == "gray") {
      t = builtin_name_value(N_DeviceGray);
    } else {
      set_target(*doc, 0x12); // PDF/X-1a
      t = profile_stream(target.substr(5));
    }
    PDFVALUE tv = t.release();
    converter_set_target(converter, tv);
    Value space = colour_space(*doc, space_text);
    PDFVALUE sv = space.release();
    converter_set_source(converter, sv);
  } catch (const VarnelError& e) {
    fail(e.code, space_text);
    return 1;
  }

  bool ok = true;
  if (i < argc) {
    std::string components;
    for (; i < argc; ++i)
      components += std::string(argv[i]) + " ";
    ok = convert_line(converter, *doc, components);
  } else {
    for (std::string line; std::getline(std::cin, line);)
      if (line.find_first_not_of(" \t\r") != std::string::npos)
        ok = convert_line(converter, *doc, line) && ok;
  }
  opstack_free();
  return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const VarnelError& e) {
    fail(e.code, "document");
    return 1;
  }
}
