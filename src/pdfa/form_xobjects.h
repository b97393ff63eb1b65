// Form XObjects: the form dictionary rule (check_form, check_services.h) at every form drawn,
// and forms checked on their own with their content (check_form_content, check_services.h):
// the forms listed in resources outside PDF/A, and annotation appearances.
#pragma once

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// An annotation appearance stream (consumed), checked on its own as a form.
void check_appearance_stream(PDFDOC& doc, PDFVALUE& stream);

} // namespace varnel
