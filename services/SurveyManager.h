#pragma once

// The survey client: fetches the user's survey and sends the answers.
// Owned by the application context, which creates it at construction and
// deletes it at destruction.
class SurveyManager {
 public:
  SurveyManager();
  ~SurveyManager();
  SurveyManager(const SurveyManager&) = delete;
  SurveyManager& operator=(const SurveyManager&) = delete;
};
