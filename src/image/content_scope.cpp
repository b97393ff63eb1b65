/*
 * Saves the document's resources and owner in members, installs the nested ones, and puts the
 * saved ones back on destruction.
 */
#include "image/content_scope.h"

#include "core/document.h"

namespace varnel {

ContentScope::ContentScope(PDFDOC& doc, const PDFVALUE& resources, const PDFVALUE& owner)
    : doc_(doc), resources_(doc.current_resources), owner_(doc.resource_owner) {
  ++doc.scope_depth;
  assign_value(doc.current_resources, resources);
  assign_value(doc.resource_owner, owner);
}

// Scopes on one document must end in reverse order of creation, or stale resources stay current.
ContentScope::~ContentScope() {
  assign_value(doc_.current_resources, resources_);
  assign_value(doc_.resource_owner, owner_);
  --doc_.scope_depth;
}

} // namespace varnel
