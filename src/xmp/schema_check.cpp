#include "xmp/schema_check.h"

namespace varnel {

int32_t check_xmp_property(XMPDOC&, int32_t) { return 1; }
void check_xmp_value(XMPDOC&, const char*, int32_t, const char*) {}
void check_xmp_array(XMPDOC&, const char*, const char*, int32_t, const char*) {}
void check_xmp_integer(XMPDOC&, int32_t, const char*) {}
void check_xmp_real(XMPDOC&, int32_t, const char*) {}
void check_xmp_choice(XMPDOC&, const char*, int32_t, const char*) {}
void check_xmp_struct_fields(XMPDOC&, int32_t) {}
void dedupe_xmp_array(XMPDOC&) {}

} // namespace varnel
