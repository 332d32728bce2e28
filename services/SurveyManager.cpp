#include "services/SurveyManager.h"

SurveyManager::SurveyManager() = default;

SurveyManager::~SurveyManager() = default;
