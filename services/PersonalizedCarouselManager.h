#pragma once

#include <json/value.h>

#include <cstdint>
#include <map>
#include <string>

class VEKUserProfile;

// The personalised carousel client of the main screen: asks the
// personalisation service once per run for the user's cards, gives the view
// the first card's address, and gives the carousel's analytics parameters to
// the events of its interactions. Owned by the application context. Nothing
// here stops the workflow: without an answer the address is empty and the
// page shows its default content.
//
// Threads: getUrlFromTarvik runs on the workflow thread,
// populateCarouselAnalyticsParam on the page handler's, only after the main
// screen (and so the fetch) was shown. No lock.
class PersonalizedCarouselManager {
 public:
  // `signIn` (the signed-in user's token and profile) outlives this object.
  explicit PersonalizedCarouselManager(VEKUserProfile& signIn);
  ~PersonalizedCarouselManager();
  PersonalizedCarouselManager(const PersonalizedCarouselManager&) = delete;
  PersonalizedCarouselManager& operator=(const PersonalizedCarouselManager&) = delete;

  // True when an answer is held (from an earlier call, or just received);
  // a failure records its events and is tried again at the next call.
  bool fetchPersonalizedCards();
  // "" when the user's profile is not a JSON object.
  std::string getPersonalizedCarouselServiceBody();
  // The first card's "contentURL", else its "actionURL"; "" without an answer.
  std::string getUrlFromTarvik();
  // Adds the carousel's analytics parameters to `params`, keeping the
  // values `params` already holds once the parameters are cached.
  void populateCarouselAnalyticsParam(std::map<std::string, std::string>& params);
  // Copies the members of one JSON object whose texts are not empty.
  void addAnalyticsParams(const Json::Value& value, std::map<std::string, std::string>& params);

  // Lowers the request's time-out to this many seconds when positive (tests).
  int32_t timeoutCapSeconds = 0;

  std::string personalizedServiceResponse;
  std::map<std::string, std::string> containerAnalyticsParamsMap;
  std::string cardID;

 private:
  VEKUserProfile& signIn_;
};
