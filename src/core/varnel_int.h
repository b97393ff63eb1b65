// The object core in one include: values and names, dictionaries and accessors, text
// rendering, reference resolution, the growable containers and the operand stack.
#pragma once

#include "core/alloc.h"
#include "core/builtin_names.h"
#include "core/checked.h"
#include "core/codemap.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/dynarray.h"
#include "core/errors.h"
#include "core/limits.h"
#include "core/names.h"
#include "core/opstack.h"
#include "core/resolve.h"
#include "core/streamrec.h"
#include "core/string_pool.h"
#include "core/value_access.h"
#include "core/value_text.h"
#include "core/values.h"
