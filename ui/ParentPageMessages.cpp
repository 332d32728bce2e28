/*
 * Two fixed name sets decide which page messages the parent process keeps in the windowed run.
 * StayInParent names those whose work must run in the parent. BelongToParent adds more names on
 * top of them, so every StayInParent name also belongs to the parent. Lookups are exact std::set
 * matches, so letter case counts.
 */
#include "ui/ParentPageMessages.h"

#include <set>

bool ParentPageMessages::StayInParent(const std::string& name) {
  static const std::set<std::string> names = {"sendSMS",
                                              "openUrlInBrowser",
                                              "searchMirelInBrowser",
                                              "openurl",
                                              "learnMoreClicked",
                                              "carouselCardDisplayed",
                                              "carouselDotClicked",
                                              "openFileURL",
                                              "piiContinueButtonClicked",
                                              "locationChangeClicked"};
  // Any name not listed, including a different letter case, returns false.
  return names.count(name) != 0;
}

bool ParentPageMessages::BelongToParent(const std::string& name) {
  static const std::set<std::string> names = {"documentReady",
                                              "logMessage",
                                              "welcomeContinueButtonClick",
                                              "testAppContinueButtonClicked",
                                              "surveyContinueButtonClicked",
                                              "piiLearnMoreClicked"};
  // The check falls through to StayInParent first, so the two lists need no shared entries.
  return StayInParent(name) || names.count(name) != 0;
}
