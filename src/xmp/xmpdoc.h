// The document's XMP metadata object and the metadata services the reader, the writers and
// the drivers call.
#pragma once

#include <cstdint>

#include "core/string_pool.h"
#include "core/values.h"

namespace varnel {

struct PDFDOC;
struct FILTER;

// How the XMP object reports its findings (the document's check-message reporter).
using XMP_REPORTER = void (*)(PDFDOC& doc, uint32_t flags, int32_t code, const char* text1,
                              const char* text2, const char* text3, const char* text4);

struct XMPDOC {
  PDFDOC* doc = nullptr;           // set to the document at every reset
  XMP_REPORTER reporter = nullptr; // set to report_check_msg at every reset
  int32_t errors = 0;              // findings of the metadata checks
  int32_t changes = 0;             // changes made to the metadata since it was loaded
  int32_t loaded = 0;              // 1 once the packet has been read
  int32_t validation_mode = 0;     // 0 none, 1 PDF/A, 2 PDF/E, 4 PDF/A-4
  int32_t pdfa_part = 0;           // stated pdfaid:part, 0 none
  int32_t pdfa_conformance = 0;    // stated conformance letter ('A', 'B', 'U', 'E', 'F'), 0 none
  STRINGPOOL names;                // pooled property names
};

// Constructs the document's XMP object (empty, no packet loaded).
void xmp_create(XMPDOC& xmp, PDFDOC* doc);
// Destroys it: everything it loaded is freed and the object is empty again.
void xmp_destroy(XMPDOC& xmp);

// MetaAdd item value "prefix:name:value": sets the XMP property; pdfx names go to Info too.
void meta_add(PDFDOC& doc, const char* value);
// Removes the XMP property and, for the eight properties mapped to Info, the Info entry.
void meta_remove(XMPDOC& xmp, const char* name);
// Makes the text the catalog's new /Metadata stream.
void meta_replace(PDFDOC& doc, const char* text);
// "pdfx:" followed by the key, characters not allowed in an XML name written as U+2182 and four
// hexadecimal digits (of the code point's low 16 bits). Null for an empty key or one that is
// not well-formed UTF-8. The text is valid until the XMP object is destroyed.
const char* info_key_to_pdfx(XMPDOC& xmp, const char* info_key);
// Removes every top-level property with the name and counts the change.
void xmp_remove_property(XMPDOC& xmp, const char* name);
// Loads the XMP when none is loaded and copies the Info dictionary into it (PDF 1.x).
void sync_info_to_xmp(XMPDOC& xmp);
// Loads the catalog's /Metadata packet into the document's XMP object (findings reported
// unless quiet).
void load_xmp_metadata(PDFDOC& doc, int32_t quiet);
// Reads the stated PDF/A part and conformance letter and validates the top-level properties.
void check_pdfa_id(XMPDOC& xmp);
// Checks and repairs the identification of the target in the XMP and the Info dictionary;
// a re-check does not raise the document's count of fixable findings.
void update_xmp_identification(PDFDOC& doc, int32_t recheck);
// Sets pdfaid:part and pdfaid:conformance (removed when conformance is null), and pdfaid:rev
// for part 4.
void xmp_set_pdfa_id(XMPDOC& xmp, const char* part, const char* conformance);
// Serialises the packet into out.
void write_xmp_packet(XMPDOC& xmp, FILTER& out);
// Before writing: loads the packet, copies changed Info entries, stamps the dates and rewrites
// the /Metadata stream.
void sync_metadata_for_write(PDFDOC& doc);

} // namespace varnel
