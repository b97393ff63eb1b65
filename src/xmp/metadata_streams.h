// Metadata streams and the metadata items of the option list (until they are built, these
// find no packet and change nothing).
#pragma once

namespace varnel {

struct PDFDOC;
struct XMPDOC;

// MetaAdd item value "prefix:name:value": sets the XMP property; pdfx names go to Info too.
void meta_add(PDFDOC& doc, const char* value);
// Removes the XMP property and, for the eight properties mapped to Info, the Info entry.
void meta_remove(XMPDOC& xmp, const char* name);
// Makes the text the catalog's new /Metadata stream.
void meta_replace(PDFDOC& doc, const char* text);
// Before writing: loads the packet, copies changed Info entries, stamps the dates and rewrites
// the /Metadata stream.
void sync_metadata_for_write(PDFDOC& doc);

} // namespace varnel
