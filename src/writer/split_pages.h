// Cutting one open document down to a range of its pages for a split part: the page lists
// kept across parts, the new page tree, the part's page labels.
#pragma once

#include <cstdint>
#include <vector>

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Every page of the document in tree order, as its parent's /Kids gives it (normally a
// reference) and resolved, and the catalog's /PageLabels as it was. Must be released before
// the document.
struct SplitPages {
  std::vector<Value> pages;
  std::vector<Value> dicts; // null for a page that cannot be loaded
  Value labels;
};

// Fills the lists. A page tree with cycles or more nodes than the cap ends the walk there.
void collect_split_pages(PDFDOC& doc, SplitPages& split);

// The document's pages become pages first to last (1-based) under a new page tree of at most
// ten kids per node; the other pages' entries are left out, so references to them are
// written as null. Inherited /Resources, /MediaBox, /CropBox and /Rotate move into the pages.
// TYPECHECK for a page that is not an indirect object; RANGECHECK for a range too large for
// eight levels.
void select_page_range(PDFDOC& doc, SplitPages& split, int32_t first, int32_t last);

// Sets the catalog's /PageLabels for pages first to last so that they keep their labels.
void split_page_labels(PDFDOC& doc, const SplitPages& split, int32_t first, int32_t last);

// Appends every /Nums element of the number tree, in tree order. TYPECHECK for /Nums or /Kids
// that are not arrays; LIMITCHECK for a tree deeper than the cap or one that contains itself.
void flatten_number_tree(const PDFVALUE& node, std::vector<Value>& out);

} // namespace varnel
