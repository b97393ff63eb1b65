// Keyed access to dictionaries (the PDFDICT body operations are in core/values.h).
#pragma once

#include "core/names.h"
#include "core/values.h"

namespace varnel {

// Dictionary: its body; reference: followed on a copy (SYNTAXERROR at the 4,096th link);
// anything else, a reference that cannot be loaded included, TYPECHECK. The body is not owned
// by the caller: it stays alive as long as the value (or the object cache) holds it.
PDFDICT* get_dict(const PDFVALUE& v);
// Container resolved on a copy; a copy of the key's value, null when absent or when the
// container is not a dictionary.
Value dict_get(const PDFVALUE& container, const PDFNAME* key);
// A null container first becomes a new 3-slot dictionary; then the container must be (or refer
// to) a dictionary, else TYPECHECK; the value is stored under the key.
void dict_put(PDFVALUE& container, PDFNAME* key, const PDFVALUE& value);
// Container resolved on a copy; a dictionary loses the key; other types are left alone.
void dict_remove(const PDFVALUE& container, const PDFNAME* key);

// The same with a built-in key given by id (core/builtin_names.h).
inline Value dict_get(const PDFVALUE& container, BUILTIN_NAME key) {
  return dict_get(container, builtin_name(key));
}
inline void dict_put(PDFVALUE& container, BUILTIN_NAME key, const PDFVALUE& value) {
  dict_put(container, builtin_name(key), value);
}
inline void dict_remove(const PDFVALUE& container, BUILTIN_NAME key) {
  dict_remove(container, builtin_name(key));
}
// Stores the built-in name as the key's value, as dict_put does.
void dict_put_name(PDFVALUE& container, BUILTIN_NAME key, BUILTIN_NAME name);

} // namespace varnel
