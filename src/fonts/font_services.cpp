#include "fonts/font_services.h"

namespace varnel {

void write_font_cidsets(PDFDOC&) {}

} // namespace varnel
