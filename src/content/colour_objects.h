// The object-table services the colour checks use: storing a value as a new indirect object
// of the document, finding the cross-reference entry of a reference and the per-pass
// validation stamps (all in core/object_load.h).
#pragma once

#include "core/object_load.h"
#include "core/values.h"
#include "core/xref.h"
