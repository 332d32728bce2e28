/*
 * Out-of-line defaulted constructor and destructor; members set themselves up.
 */
#include "app/ProductsData.h"

ProductsData::ProductsData() = default;

ProductsData::~ProductsData() = default;
