// A walk over the document's pages with progress: the total the host sees grows by the page
// count when earlier walks used it up, each page index is reported before its work, and the
// pages count as done at the end.
#pragma once

#include <functional>

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Opens a walk's share of the progress: page_count more when the pages done reach the total.
void begin_page_walk(PDFDOC& doc);
// Closes a walk: the location leaves the pages, the inherited resources are dropped and the
// walk's pages count as done.
void end_page_walk(PDFDOC& doc);
// Every page index the document counts, in order, between begin_page_walk and end_page_walk:
// the location names the page (no element), the host hears of it, and a page dictionary goes
// to fn; an entry of the page tree that is no dictionary goes to not_dictionary (with its
// index) when one is given, else it is skipped, and the walk goes on.
void for_each_page_with_progress(PDFDOC& doc, const std::function<void(Value& page)>& fn,
                                 const std::function<void(int32_t index)>& not_dictionary = {});

} // namespace varnel
