#pragma once

// The personalised carousel client of the main screen.
// Owned by the application context, which creates it at construction and
// deletes it at destruction.
class PersonalizedCarouselManager {
 public:
  PersonalizedCarouselManager();
  ~PersonalizedCarouselManager();
  PersonalizedCarouselManager(const PersonalizedCarouselManager&) = delete;
  PersonalizedCarouselManager& operator=(const PersonalizedCarouselManager&) = delete;
};
