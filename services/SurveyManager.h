#pragma once

#include <cstdint>
#include <string>

class VEKUserProfile;

// The survey client: fetches the user's stored answers from the context
// service, takes the page's answers without replacing stored ones, records
// one event per answer, and on submission notifies the audience service,
// stores the merged answers and sends a web-analytics beacon. Owned by the
// application context. No request shows anything or stops the workflow:
// failures leave the survey to be shown (or submitted) as if nothing had
// been stored.
//
// Threads: fetchSurvey, submitSurvey and the load beacon run on the
// workflow thread; setSurveyAnswers and sendSurveySelectionEvents on the
// page handler's, which finishes the answers before it lets the workflow
// submit. No lock.
class SurveyManager {
 public:
  // 0 nothing stored or the fetch failed, 1 data stored without a skill for
  // this product, 2 a skill for this product is stored (survey complete).
  using SurveyFetchResult = int32_t;

  // `signIn` (the signed-in user's token and ids) outlives this object.
  explicit SurveyManager(VEKUserProfile& signIn);
  ~SurveyManager();
  SurveyManager(const SurveyManager&) = delete;
  SurveyManager& operator=(const SurveyManager&) = delete;

  SurveyFetchResult fetchSurvey();
  // Reads stored survey data: a JSON object, else the older "job=..:purpose=.."
  // text form (job and purpose only).
  SurveyFetchResult parseSurveyData(const std::string& text);
  // The page's "surveyContinueButtonClicked" data: a flat JSON object with
  // "skill", "job" and "purpose".
  void setSurveyAnswers(const std::string& pageData);
  void sendSurveySelectionEvents();
  // sendAudienceEvent, postSurveyContext, then the submit beacon; each is
  // sent whatever became of the one before.
  void submitSurvey();
  void sendAnalyticsBeacon(bool onLoad);
  void sendAudienceEvent();
  void postSurveyContext();

  // What the requests send, values percent-encoded.
  std::string audienceEventUrl();
  std::string contextBody();
  std::string beaconUrl(bool onLoad, const std::string& requestId);

  // Lowers every request's time-out to this many seconds when positive (tests).
  int32_t timeoutCapSeconds = 0;

  std::string productKey;
  std::string surveyData;
  std::string skill;
  std::string job;
  std::string purpose;

 private:
  int send(const std::string& method, const std::string& url, int32_t timeoutSeconds,
           const std::string& body, bool contextHeaders, bool json, std::string& answer);

  VEKUserProfile& signIn_;
};
