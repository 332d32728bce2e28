#include "services/PersonalizedCarouselManager.h"

PersonalizedCarouselManager::PersonalizedCarouselManager() = default;

PersonalizedCarouselManager::~PersonalizedCarouselManager() = default;
