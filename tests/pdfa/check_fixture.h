// The check-framework fixtures are shared by the rule tests: see support/check_fixture.h.
#pragma once

#include "support/check_fixture.h"
