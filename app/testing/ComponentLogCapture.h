#pragma once

// The capture lives in foundation/logging/testing/ComponentLogCapture.h; new
// tests include that header.
#include "foundation/logging/testing/ComponentLogCapture.h"
