/*
 * Checks LicenseAgreementRecord::Record against a scripted applet. ScriptedApplet overrides
 * sendMessage to record each target and message name along with the payload, and hands out canned
 * answers in order. A table of cases fixes which calls are made and what is returned at each
 * failure point. A final run checks the exact argument XML of the set and close calls.
 */
#include "messaging/LicenseAgreementRecord.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "messaging/AppletMessageManager.h"

namespace {

// The provisioning applet as a script of answers, recording what it got.
class ScriptedApplet : public VaskSDK::AppletMessageManager {
 public:
  explicit ScriptedApplet(std::deque<std::string> answers) : answers_(std::move(answers)) {}
  std::string sendMessage(VaskSDK::MessageObject& message) override {
    sent.push_back(message.targetAppletID + " " + message.messageName);
    payloads.push_back(message.payload);
    // An exhausted script answers empty text, which Record treats like an answer that is not XML.
    if (answers_.empty()) return "";
    std::string answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  std::vector<std::string> sent, payloads;

 private:
  std::deque<std::string> answers_;
};

TEST(LicenseAgreementRecord, ExchangeWithTheProvisioningApplet) {
  const std::string open = "<result><session>K</session></result>";
  const std::string set = "<result><success/></result>";
  const std::string closed = "<result/>";
  struct Case {
    const char* name;
    std::string user;
    std::deque<std::string> answers;
    std::vector<std::string> sent;
    bool recorded;
  };
  const std::vector<std::string> all = {"TMB_Native pwa_openSession",
                                        "TMB_Native pwa_setLicenseAgreementInformation",
                                        "TMB_Native pwa_closeSession"};
  // The sequence stops where the code checks each answer: an unreadable open answer, or one
  // without a session, stops after the first call, while a bad set answer still leads to the close
  // call.
  const Case cases[] = {
      {"recorded", "U1", {open, set, closed}, all, true},
      {"no user id sends nothing", "", {open, set, closed}, {}, false},
      {"open not XML", "U1", {"nope"}, {all[0]}, false},
      {"open without a session", "U1", {"<result/>"}, {all[0]}, false},
      {"set refused, session still closed", "U1", {open, "<result/>", closed}, all, false},
      {"set not XML, session still closed", "U1", {open, "", closed}, all, false},
      {"close without result keeps the outcome", "U1", {open, set, "<x/>"}, all, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedApplet applet(c.answers);
    EXPECT_EQ(LicenseAgreementRecord::Record(applet, c.user, "de_DE", "Test"), c.recorded);
    EXPECT_EQ(applet.sent, c.sent);
  }
  ScriptedApplet applet({open, set, closed});
  ASSERT_TRUE(LicenseAgreementRecord::Record(applet, "U1", "de_DE", "Test"));
  // The children appear in the order Record passes them, so this exact substring pins both the
  // values and their ordering.
  EXPECT_NE(applet.payloads[1].find("<pwaArgs><session>K</session><licenseAgreementType>1"
                                    "</licenseAgreementType><licenseAgreementPhase>0"
                                    "</licenseAgreementPhase><version>1000</version><dguid>U1"
                                    "</dguid><locale>de_DE</locale></pwaArgs>"),
            std::string::npos)
      << applet.payloads[1];
  EXPECT_NE(applet.payloads[2].find("<pwaArgs><session>K</session><commit>1</commit></pwaArgs>"),
            std::string::npos);
}

}  // namespace
