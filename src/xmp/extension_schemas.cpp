#include "xmp/extension_schemas.h"

namespace varnel {

void read_extension_schemas(XMPDOC&) {}
bool check_value_type_name(XMPDOC&, const char*, const char*) { return true; }
const char* add_extension_schema(XMPDOC&, const char*, const char*) { return nullptr; }
const char* add_extension_property(XMPDOC&, const char*, const char*, const char*, const char*) {
  return nullptr;
}

} // namespace varnel
