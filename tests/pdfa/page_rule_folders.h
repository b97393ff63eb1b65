// The veraPDF corpus folders that the page rules decide (page walk and boxes, resources,
// graphics states, forms, images, annotations, interactive forms, and the actions that hang on
// pages, annotations and fields), with the target each is checked under. The verdict tally and
// the conversion test both run over them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pdfatest {

namespace conformance {
constexpr int32_t kPdfA1b = 0x08000000;
constexpr int32_t kPdfA2b = 0x0D000000;
constexpr int32_t kPdfA3b = 0x1D000000;
constexpr int32_t kPdfA4 = int32_t(0x88000000u);
constexpr int32_t kPdfA4e = int32_t(0x89000000u);
constexpr int32_t kPdfA4f = int32_t(0x8A000000u);
constexpr int32_t kPdfUA1 = 0x0B000000;
constexpr int32_t kPdfA1a = 0x09000000;
constexpr int32_t kPdfA2a = 0x0E000000;
constexpr int32_t kPdfUA2 = int32_t(0x8B000000u);
} // namespace conformance

struct RuleFolder {
  const char* folder; // relative to the corpus
  int32_t conformance;
  std::vector<std::string> names =
      {}; // only the files whose names hold one of these; all when empty
  std::vector<std::string> skipped = {}; // not the files whose names begin with one of these
};

inline const std::vector<RuleFolder>& page_rule_folders() {
  using namespace conformance;
  static const std::vector<RuleFolder> folders = {
      {"verapdf/PDF_A-1b/6.2 Graphics/6.2.4 Images", kPdfA1b},
      {"verapdf/PDF_A-1b/6.2 Graphics/6.2.5 Form XObjects", kPdfA1b},
      {"verapdf/PDF_A-1b/6.2 Graphics/6.2.9 Rendering intents", kPdfA1b},
      {"verapdf/PDF_A-1b/6.4 Transparency", kPdfA1b},
      {"verapdf/PDF_A-1b/6.5 Annotations", kPdfA1b},
      {"verapdf/PDF_A-1b/6.9 Interactive Forms", kPdfA1b},
      {"verapdf/PDF_A-1b/6.6 Actions", kPdfA1b},
      {"verapdf/PDF_A-2b/6.1 File structure/6.1.13 Implementation limits", kPdfA2b, {"-t09-"}},
      {"verapdf/PDF_A-2b/6.2 Graphics/6.2.5 Extended graphics state", kPdfA2b},
      {"verapdf/PDF_A-2b/6.2 Graphics/6.2.6 Rendering intents", kPdfA2b},
      {"verapdf/PDF_A-2b/6.2 Graphics/6.2.8 Images/6.2.8.1 General", kPdfA2b},
      {"verapdf/PDF_A-2b/6.2 Graphics/6.2.9 XObjects/6.2.9.1 Form XObjects", kPdfA2b},
      {"verapdf/PDF_A-2b/6.2 Graphics/6.2.9 XObjects/6.2.9.2 Reference XObjects", kPdfA2b},
      {"verapdf/PDF_A-2b/6.2 Graphics/6.2.10 Transparency", kPdfA2b},
      {"verapdf/PDF_A-2b/6.3 Annotations", kPdfA2b},
      {"verapdf/PDF_A-2b/6.4 Interactive forms/6.4.1 General", kPdfA2b},
      {"verapdf/PDF_A-2b/6.5 Action", kPdfA2b},
      {"verapdf/PDF_A-4/6.2 Graphics/6.2.2 Content streams", kPdfA4, {"-t02-fail-c"}},
      {"verapdf/PDF_A-4/6.2 Graphics/6.2.5 Extended graphics state", kPdfA4},
      {"verapdf/PDF_A-4/6.2 Graphics/6.2.7 Images/6.2.7.1 General", kPdfA4},
      {"verapdf/PDF_A-4/6.2 Graphics/6.2.8 XObjects", kPdfA4},
      {"verapdf/PDF_A-4/6.2 Graphics/6.2.9 Transparency", kPdfA4},
      {"verapdf/PDF_A-4/6.3 Annotations", kPdfA4},
      {"verapdf/PDF_A-4/6.4 Interactive forms/6.4.1 General", kPdfA4},
      {"verapdf/PDF_A-4/6.6 Action", kPdfA4},
      {"verapdf/PDF_A-4/6.11 Use of alternate presentations and transitions", kPdfA4},
      {"verapdf/PDF_A-4e/6.3 Annotations", kPdfA4e},
      {"verapdf/PDF_A-4f/6.3 Annotations", kPdfA4f},
      {"verapdf/PDF_UA-1/7.18 Annotations", kPdfUA1},
      // The document rules: trailer, catalog, version and permissions, streams and filters, and
      // the catalog's actions and destinations.
      {"verapdf/PDF_A-1b/6.1 File structure/6.1.3 File trailer", kPdfA1b},
      {"verapdf/PDF_A-1b/6.1 File structure/6.1.10 Filters", kPdfA1b},
      {"verapdf/PDF_A-2b/6.1 File structure/6.1.3 File trailer", kPdfA2b},
      {"verapdf/PDF_A-2b/6.1 File structure/6.1.7.1 General", kPdfA2b},
      {"verapdf/PDF_A-2b/6.1 File structure/6.1.12 Permissions", kPdfA2b},
      {"verapdf/PDF_A-2b/6.4 Interactive forms/6.4.2 XFA forms", kPdfA2b},
      {"verapdf/PDF_A-4/6.1 File structure/6.1.2 File header", kPdfA4},
      {"verapdf/PDF_A-4/6.1 File structure/6.1.3 File trailer", kPdfA4},
      {"verapdf/PDF_A-4/6.1 File structure/6.1.6 Stream objects", kPdfA4},
      {"verapdf/PDF_A-4/6.1 File structure/6.1.11 Permissions", kPdfA4},
      {"verapdf/PDF_A-4/6.1 File structure/6.1.12 Document catalog dictionary", kPdfA4},
      {"verapdf/PDF_A-4/6.12 Document requirements", kPdfA4},
      {"verapdf/PDF_A-4e/6.6 Action", kPdfA4e},
      {"verapdf/PDF_UA-2/8.8 Intra-document destinations", kPdfUA2},
      // The embedded and associated files and the optional content the catalog names.
      {"verapdf/PDF_A-3b/6.8 Embedded files", kPdfA3b},
      {"verapdf/PDF_A-4/6.10 Optional content", kPdfA4},
      {"verapdf/PDF_A-4f/6.9 Embedded files", kPdfA4f},
      {"verapdf/PDF_UA-2/8.7 Optional content", kPdfUA2},
      {"verapdf/PDF_UA-2/8.14 Use of embedded files", kPdfUA2},
  };
  return folders;
}

} // namespace pdfatest
