#pragma once

// LogComponent lives in foundation/logging/ComponentLog.h, where every layer
// above foundation reaches it; new code includes that header.
#include "foundation/logging/ComponentLog.h"
