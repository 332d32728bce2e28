/*
 * Out-of-line defaulted construction and destruction of CompatibilityCheck.
 */
#include "app/CompatibilityCheck.h"

CompatibilityCheck::CompatibilityCheck() = default;

CompatibilityCheck::~CompatibilityCheck() = default;
