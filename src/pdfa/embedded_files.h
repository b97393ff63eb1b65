// Embedded and associated files: the embedded files of the EmbeddedFiles name tree and of every
// reachable file specification, the check of an embedded PDF as a document of its own, and the
// associated-file list that records which file specifications an /AF array names. The driver
// pass, the unassociated-file report and collect_af_entries are declared in check_services.h.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Walks an EmbeddedFiles name-tree node and its kids: every file specification in /Names is
// judged for the target (PDF/X: removed; PDF/A-1: its /EF removed; PDF/A-2 and later; PDF/UA-2
// with the description rule). A direct file specification with /EF becomes an indirect object.
void check_embedded_files_tree(PDFDOC& doc, const PDFVALUE& node);
// PDF/A-2 and later: /F and /UF, then the embedded file stream by part.
void check_pdfa_embedded_file(PDFDOC& doc, const PDFVALUE& filespec);
// PDF/UA-2: /F, /AFRelationship and, with the description rule, /Desc.
void check_embedded_filespec(PDFDOC& doc, const PDFVALUE& filespec, bool description_rule);
// PDF/A-3 and PDF/A-4: MIME type, /Params and its /ModDate, /AFRelationship; records the file
// specification as an associated file without a referrer.
void check_embedded_file_stream(PDFDOC& doc, const PDFVALUE& stream, const PDFVALUE& filespec);
// /AFRelationship that is not a name becomes /Unspecified (message 295, flags 1).
void check_af_relationship(PDFDOC& doc, const PDFVALUE& filespec);
// Checks the embedded file as a PDF document of its own, with its own claimed target; 266 when
// it cannot be read, does not conform or claims a part the target does not allow.
void check_embedded_pdf(PDFDOC& doc, const PDFVALUE& stream);
// Adds the file specification to the associated-file list, or gives its entry the referrer
// (null: none) when it has none yet. Entries are matched by their /EF values.
void record_af_entry(PDFDOC& doc, const PDFVALUE& filespec, const PDFVALUE& referrer);

} // namespace varnel
