// Resource lookup for the content operators and the ExtGState operator.
#pragma once

#include <cstdint>

namespace varnel {

struct PDFDOC;

// Replaces the resource name on top of the operand stack by its value in the category (a
// built-in name id: ColorSpace, ExtGState, Pattern, Shading, XObject, Font, Properties) of
// the current resources. A value that is no name is left as it is; a name that is not found
// stays. STACKUNDERFLOW on an empty stack.
void lookup_resource(PDFDOC& doc, int32_t category);
// gs after the lookup: applies the ExtGState dictionary on top of the stack and pops it.
// TYPECHECK when it is no dictionary.
void set_extgstate(PDFDOC& doc);

} // namespace varnel
