// The document's pages in order, found once per page tree by one walk over /Kids (linear in
// the kids) with the rules readers apply to damaged trees; every page lookup and every writer
// uses it. The writers also mend the tree by the same rules, so that what they write reads as
// the list says.
#pragma once

#include <cstdint>
#include <vector>

#include "core/values.h"

namespace varnel {

struct PDFDOC;

struct PAGELIST {
  std::vector<Value> pages; // each page as its parent's /Kids holds it (a lone root: as named)
  std::vector<Value> nodes; // the tree's nodes, each before its kids (filled when mended)
  bool built = false;
  bool mended = false;
  uint32_t rebuilt = 0; // the rebuild bit of the repair counter when built
};

// The list, walked on first use (and again after the cross-reference was rebuilt or the list
// was forgotten). A catalog whose /Pages names a node below the root, or a page, stands for
// the root reached through /Parent. Kids that are no dictionaries are passed over, a node met
// a second time (a loop or a repeated kid) is passed over, a page met again counts again. A
// node is a dictionary with a /Kids array that is not typed /Page; the walk descends at most
// the page-tree cap of times. UNDEFINED when /Pages is missing, TYPECHECK when it is no
// dictionary.
const PAGELIST& page_list(PDFDOC& doc);

// The writers' list: the same walk, mending the tree in place as it goes so that readers see
// those pages: a page held directly in /Kids becomes an object, a page met again is replaced
// there by a copy of its own, a node met again leaves the /Kids that names it, a catalog that
// names a node below the root or a page names the root, the root loses its /Parent, nodes are
// typed /Pages and pages /Page, and every node's /Count becomes the number of pages below it.
const PAGELIST& mend_page_tree(PDFDOC& doc);

// Drops the list: the tree was changed (pages added, a split's range selected or undone).
void forget_page_list(PDFDOC& doc);

} // namespace varnel
