// Cutting one open document down to a range of its pages for a split part: the page lists
// kept across parts (doc.split), the new page tree, the part's page labels and the estimate
// of how many output bytes each page of the part takes.
#pragma once

#include <cstdint>
#include <vector>

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Fills doc.split: every page of the document in tree order, as its parent's /Kids gives it
// (normally a reference) and resolved, and the catalog's /PageLabels as it is now. A page tree
// with cycles or more nodes than the cap ends the walk there.
void collect_split_pages(PDFDOC& doc);

// The document's pages become pages first to last (1-based) under a new page tree of at most
// ten kids per node; the other pages' entries are left out, so references to them are
// written as null. A page in range gets a fresh copy of its saved dictionary (the saved one is
// never handed to the writer) with inherited /Resources, /MediaBox, /CropBox and /Rotate moved
// into it. TYPECHECK for a page that is not an indirect object; RANGECHECK for a range too
// large for eight levels.
void select_page_range(PDFDOC& doc, int32_t first, int32_t last);

// Sets the catalog's /PageLabels for pages first to last so that they keep their labels.
void split_page_labels(PDFDOC& doc, int32_t first, int32_t last);

// Appends every /Nums element of the number tree, in tree order. TYPECHECK for /Nums or /Kids
// that are not arrays; LIMITCHECK for a tree deeper than the cap or one that contains itself.
void flatten_number_tree(const PDFVALUE& node, std::vector<Value>& out);

// Estimates the output size of the current page set: doc.split.page_sizes entry k (k = page
// index + 1) gets the bytes of the objects first reached from page k - 1 (an object shared by
// pages counts for the first), entry 0 those no walk reached; doc.split.base_size what belongs
// to no page (catalog-level objects, objects reached only from a trailer, the trailers). Every
// object's estimate is kept in its entry. Stream data count by their /Length. The writer's
// placement fields are left in a state only the estimate uses.
void estimate_page_sizes(PDFDOC& doc);

// A copy of the value whose dictionaries and arrays are new bodies down to the references
// (which are kept): changes made to the copy never reach the original.
Value copy_direct_parts(const PDFVALUE& v);

} // namespace varnel
