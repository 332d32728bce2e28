/*
 * Checks SurveyManager without any network. The tests cover reading stored data in both forms,
 * merging page answers into stored data, and the exact text of the submission requests built from
 * fake neighbours and a set signed-in user. The first two tests build a new manager per case with
 * productKey "kqvc", so nothing carries from one case to the next.
 */
#include "services/SurveyManager.h"

#include <gtest/gtest.h>

#include "services/VEKUserProfile.h"
#include "services/testing/FakeServiceNeighbours.h"

namespace {

using testing_support::FakeServiceNeighbours;

TEST(SurveyManager, StoredDataIsRead) {
  struct Case {
    const char* name;
    std::string stored;
    SurveyManager::SurveyFetchResult expected;
    std::string skill, job, purpose, surveyData;
  };
  // The older-form cases expect surveyData to stay empty and skill to stay unread; the empty case
  // expects 0 with nothing set.
  const Case cases[] = {
      {"skill stored", R"({"job":"J","purpose":"P","kqvc":{"skill":"S"}})", 2, "S", "J", "P",
       R"({"job":"J","purpose":"P","kqvc":{"skill":"S"}})"},
      {"empty skill", R"({"kqvc":{"skill":""}})", 1, "", "", "", R"({"kqvc":{"skill":""}})"},
      {"other product only", R"({"job":"J","zzz":{"skill":"S"}})", 1, "", "J", "",
       R"({"job":"J","zzz":{"skill":"S"}})"},
      {"older text form", "job=J:purpose=P:skill=S", 1, "", "J", "P", ""},
      {"older form, pieces without values", "job=:purpose:x=1", 1, "", "", "", ""},
      {"empty", "", 0, "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VEKUserProfile signIn;
    SurveyManager survey(signIn);
    survey.productKey = "kqvc";
    EXPECT_EQ(survey.parseSurveyData(c.stored), c.expected);
    EXPECT_EQ(survey.skill, c.skill);
    EXPECT_EQ(survey.job, c.job);
    EXPECT_EQ(survey.purpose, c.purpose);
    EXPECT_EQ(survey.surveyData, c.surveyData);
  }
}

TEST(SurveyManager, PageAnswersMergeWithoutReplacingStoredOnes) {
  struct Case {
    const char* name;
    std::string stored;
    std::string page;
    std::string expectedData;
    std::string job;
  };
  // In the unreadable case, "[1,2]" stays as surveyData while the page's job still lands in the
  // field.
  const Case cases[] = {
      {"nothing stored", "", R"({"skill":"S","job":"J","purpose":"P"})",
       "{\"job\":\"J\",\"kqvc\":{\"skill\":\"S\"},\"purpose\":\"P\",\"version\":\"1.0\"}\n", "J"},
      {"stored job stays", R"({"job":"Old","version":"2.0"})",
       R"({"skill":"S","job":"New","purpose":"P"})",
       "{\"job\":\"Old\",\"kqvc\":{\"skill\":\"S\"},\"purpose\":\"P\",\"version\":\"2.0\"}\n",
       "Old"},
      {"other products kept", R"({"zzz":{"skill":"X"}})", R"({"skill":"S"})",
       "{\"kqvc\":{\"skill\":\"S\"},\"version\":\"1.0\",\"zzz\":{\"skill\":\"X\"}}\n", ""},
      {"stored data unreadable", "[1,2]", R"({"job":"J"})", "[1,2]", "J"},
      {"empty page data", R"({"job":"Old"})", "", R"({"job":"Old"})", "Old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VEKUserProfile signIn;
    SurveyManager survey(signIn);
    survey.productKey = "kqvc";
    (void)survey.parseSurveyData(c.stored);
    // Set directly because parseSurveyData keeps only JSON objects; this is what puts "[1,2]" in
    // place for the unreadable case.
    survey.surveyData = c.stored;
    survey.setSurveyAnswers(c.page);
    EXPECT_EQ(survey.surveyData, c.expectedData);
    EXPECT_EQ(survey.job, c.job);
  }
}

TEST(SurveyManager, SubmissionRequestsAreExact) {
  // The expected URLs are built from these facts, so the fake must be the current neighbours for
  // the rest of the test.
  FakeServiceNeighbours neighbours;
  neighbours.facts.audienceEventBase = "https://aud.test";
  neighbours.facts.beaconBase = "https://b.test";
  neighbours.facts.productNameForAnalytics = "Quorvane Pro";
  neighbours.facts.locale = "en_US";
  // "PRODUCTION" is not "PROD", so the load beacon expects the other pair of report suites.
  neighbours.facts.environment = "PRODUCTION";
  // The "&" checks escaping: it must appear as m%261.
  neighbours.facts.mid = "m&1";
  VEKUserProfile signIn;
  SignedInUser user;
  user.userId = "u1@Oravo";
  user.userGuid = "u1";
  signIn.setSignedInUser(user);
  SurveyManager survey(signIn);
  // The space checks that it is encoded as %20 in both the audience URL and v31.
  survey.skill = "S 1";
  survey.job = "J";
  survey.purpose = "P";
  survey.surveyData = "{\"job\":\"J\"}\n";
  struct Case {
    const char* name;
    std::string actual, expected;
  };
  const std::string page = "DIZ%3ADownloadCenter%3ADownloadSurvey%3AOnLoad%3Aquorvane%20pro";
  const Case cases[] = {
      {"audience", survey.audienceEventUrl(),
       "https://aud.test/event?&d_dpid=813&d_dpuuid=u1&skill=S%201&job=J&purpose=P"
       "&product=Quorvane%20Pro"},
      {"context body", survey.contextBody(),
       "{\"context-data\":\"{\\\"job\\\":\\\"J\\\"}\\n\",\"context-key\":\"u1@Oravo\","
       "\"delete-on-access\":false}\n"},
      {"load beacon", survey.beaconUrl(true, "ID"),
       "https://b.test/b/ss/quorvanerezdev,quorvaneglobaldev/1/1.6/ID?AQB=1&mid=m%261&pageName=" +
           page + "&ch=DIZ&server=DIZ&c3=DIZ&c4=en_us&c5=en_us%3A" + page + "&v12=u1&AQE=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.actual, c.expected);
  }
  // Facts are read on each call, so changing the environment here switches the submit beacon to
  // the production suites.
  neighbours.facts.environment = "PROD";
  const std::string submit = survey.beaconUrl(false, "ID");
  EXPECT_NE(submit.find("/b/ss/quorvanerezprod,quorvaneglobalprod/"), std::string::npos);
  EXPECT_NE(submit.find("&v31=job%3DJ%3Askill%3DS%201%3Apurpose%3DP&AQE=1"), std::string::npos);
}

}  // namespace
