// Embedded files (the AttachFile option): the file's data as an embedded file stream, a file
// specification that names it, the catalog's /AF array and the /EmbeddedFiles name tree.
#pragma once

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Longest relationship and subtype names and file name kept from an AttachFile value.
inline constexpr size_t kMaxAttachName = 127;
inline constexpr size_t kMaxAttachFileName = 259;

// Attaches the file the value names. The value has four fields separated by ":":
// relationship (the file specification's /AFRelationship), subtype (the embedded file's
// /Subtype), file name (/F, /UF and the name tree key) and path (the rest of the value, which
// may hold ":"); a missing field is empty. A file that cannot be opened is reported (message
// 34) and nothing is added. The data are Flate-compressed when that pays; the file
// specification is appended to the catalog's /AF (a new array) and entered in a new flat
// /EmbeddedFiles tree root, replacing an earlier attachment of the same name in both.
void attach_file(PDFDOC& doc, const char* value);

// Writes the value's syntax, references with their own numbers, to the standard output (a
// debug aid).
void dump_object(PDFDOC& doc, const PDFVALUE& value);

} // namespace varnel
