#include "installer/SignedConfigurationKey.h"

// Made by the build from the public key it is given (cmake/TestCertificates.cmake).
#include "installer/SignedConfigurationKeyData.h"

static_assert(sizeof kSignedConfigurationModulus == SignedConfigurationKey::kModulusLength);
static_assert(sizeof kSignedConfigurationExponent == SignedConfigurationKey::kExponentLength);

const unsigned char* SignedConfigurationKey::Modulus() { return kSignedConfigurationModulus; }

const unsigned char* SignedConfigurationKey::Exponent() { return kSignedConfigurationExponent; }
