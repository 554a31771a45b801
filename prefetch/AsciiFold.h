#pragma once

// The case-blind helpers live in foundation/AsciiFold.h; this name forwards there.
#include "foundation/AsciiFold.h"
