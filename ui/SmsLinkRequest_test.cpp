/*
 * Runs SmsLinkRequest against a local notification service started for each test. The tests check
 * the exact request (method, path, headers and XML body) and the JSON the page receives. They also
 * show that data which is not a JSON object sends nothing, and that an unbuildable body and an
 * unreachable service are both reported as code 0. The last test checks that the local service
 * accepts only the request the installer makes, so the 201s elsewhere show the request was right.
 */
#include "ui/SmsLinkRequest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/logging/testing/ComponentLogCapture.h"
#include "foundation/utils/HTTPConnector.h"
#include "peers/services/testing/LocalServiceServer.h"
#include "testing/ScopedEnv.h"
#include "testing/TempRoot.h"
#include "ui/testing/FakeViewMediatorNeighbours.h"
#include "ui/testing/RecordingViewMediator.h"

namespace {

using testing_support::ComponentLogCapture;
using testing_support::FakeViewMediatorNeighbours;
using testing_support::LocalServiceServer;
using testing_support::RecordingViewMediator;
using testing_support::ScopedEnv;
using testing_support::TempRoot;

// Compared verbatim with the headers the code sends.
constexpr char kApiKey[] = "IolqebumRiloyfmpy_u0_6";

// The exact serialization the code produces: the XML declaration, two-space indentation and a
// self-closing element for an empty phone number. The locale is the fr_FR set in SetUp.
std::string SmsDocument(const std::string& phoneNumber, const std::string& templateName) {
  const std::string phone = phoneNumber.empty()
                                ? "  <phone-number/>\n"
                                : "  <phone-number>" + phoneNumber + "</phone-number>\n";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<send-sms-request>\n" + phone +
         "  <locale>fr_FR</locale>\n  <template-name>" + templateName +
         "</template-name>\n</send-sms-request>\n";
}

// Key order and the trailing newline match what the page receives, because the comparison is on
// the whole string.
std::string Response(const std::string& status, const std::string& code) {
  return "{\"responseCode\":\"" + code + "\",\"status\":\"" + status + "\"}\n";
}

// Every test points the notification service at the local server through
// the facts file of its own root, trusts the build's test authority and
// runs without a proxy from the environment.
class SmsLinkRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.answers.locale = "fr_FR";
    // Each fixture writes its own facts file, so the local server's URL never leaks between tests.
    PointNotificationServiceAt(server_.BaseUrl());
  }
  void PointNotificationServiceAt(const std::string& url) {
    // Truncating lets a later call replace the URL, as the unreachable-service test does.
    std::ofstream(root_.Under(".platform-facts.json"), std::ios::trunc)
        << R"({"services": {"notification.production": ")" << url << "\"}}";
  }

  TempRoot root_;
  ScopedEnv ca_{"QUORVANE_CA_FILE", QUORVANE_SERVICES_ROOT_CERTIFICATE};
  // Both spellings of the proxy variable are cleared, so the request goes straight to the local
  // server.
  ScopedEnv httpsProxy_{"https_proxy", nullptr};
  ScopedEnv httpsProxyUpper_{"HTTPS_PROXY", nullptr};
  // root_ is declared first, so it exists before the server that uses its path and outlives it.
  LocalServiceServer server_{root_.path()};
  FakeViewMediatorNeighbours app_;
  RecordingViewMediator mediator_{app_};
};

TEST_F(SmsLinkRequestTest, SendsTheRequestAndTellsThePageTheOutcome) {
  struct Case {
    const char* name;
    std::string token;
    std::string data;
    std::string authorization;
    std::string body;
    std::string response;
  };
  // The cases cover these points. Keys in another case ("PhoneNumber") are still read. A number is
  // sent as its text, and "&" is escaped. A missing phone number gives an empty element that the
  // service still accepts. A missing "mobileApp" leaves the bare prefix, which the service
  // refuses. A phone number of 200 gets a 200 answer, and that is reported as an error.
  const Case cases[] = {
      {"created", "tok-1", R"({"phoneNumber":"+1 555 0100","mobileApp":"Sketch"})", "Bearer tok-1",
       SmsDocument("+1 555 0100", "com.oravo.diz.v1:mobile.application.Sketch"),
       Response("success", "201")},
      {"200 is no success", "tok-1", R"({"phoneNumber":"200","mobileApp":"Sketch"})",
       "Bearer tok-1", SmsDocument("200", "com.oravo.diz.v1:mobile.application.Sketch"),
       Response("error", "200")},
      {"nobody signed in: no bearer token", "",
       R"({"PhoneNumber":"0044 20 7946","MobileApp":"Fresco Paint"})", "",
       SmsDocument("0044 20 7946", "com.oravo.diz.v1:mobile.application.Fresco Paint"),
       Response("success", "201")},
      {"numbers as their text, no phone number checked", "tok-2",
       R"({"phoneNumber":5550100,"mobileApp":"A&B"})", "Bearer tok-2",
       SmsDocument("5550100", "com.oravo.diz.v1:mobile.application.A&amp;B"),
       Response("success", "201")},
      {"missing phone number: an empty element", "tok-3", R"({"mobileApp":"Sketch"})",
       "Bearer tok-3", SmsDocument("", "com.oravo.diz.v1:mobile.application.Sketch"),
       Response("success", "201")},
      {"refused by the service", "tok-4", R"({"phoneNumber":"5550100"})", "Bearer tok-4",
       SmsDocument("5550100", "com.oravo.diz.v1:mobile.application."), Response("error", "400")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app_.answers.accessToken = c.token;
    mediator_.sent.clear();
    // The server keeps every request across cases, so only the growth by one is checked.
    const size_t before = server_.Requests().size();
    // Going through processMessageFromView also covers the routing of "sendSMS" to the sender.
    mediator_.processMessageFromView("sendSMS", c.data);
    ASSERT_EQ(mediator_.sent.size(), 1u);
    EXPECT_EQ(mediator_.sent[0].first, "sendSMSResponse");
    EXPECT_EQ(mediator_.sent[0].second, c.response);
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    const auto& sent = requests.back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/ans/v1/sms");
    EXPECT_EQ(sent.Header("Accept"), "application/json");
    EXPECT_EQ(sent.Header("Authorization"), c.authorization);
    EXPECT_EQ(sent.Header("Content-Type"), "application/xml");
    EXPECT_EQ(sent.Header("x-api-key"), kApiKey);
    EXPECT_EQ(sent.Header("x-oravo-app-id"), kApiKey);
    EXPECT_EQ(sent.body, c.body);
  }
}

TEST_F(SmsLinkRequestTest, DataThatIsNotAJsonObjectSendsNothing) {
  // None of these is a JSON object: an empty string, plain text, a bare number, an array and
  // truncated JSON.
  for (const std::string data : {"", "555 0100", "5550100", "[\"5550100\"]", "{\"phoneNumber\":"}) {
    SCOPED_TRACE(data);
    mediator_.processMessageFromView("sendSMS", data);
  }
  EXPECT_TRUE(mediator_.sent.empty());
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(SmsLinkRequestTest, TextThatXmlCannotHoldIsNeverSent) {
  ComponentLogCapture log;
  mediator_.sendSMS(R"({"phoneNumber":"555\u0001","mobileApp":"Sketch"})");
  ASSERT_EQ(mediator_.sent.size(), 1u);
  EXPECT_EQ(mediator_.sent[0].second, Response("error", "0"));
  EXPECT_TRUE(server_.Requests().empty());
  // The failure is logged at level 50, the error level.
  EXPECT_EQ(log.levelOf("Failed to build the SMS request"), 50);
}

TEST_F(SmsLinkRequestTest, ServiceAwayIsAnErrorWithoutAStatus) {
  // Nothing listens on port 1, so the connector reports status 0.
  PointNotificationServiceAt("https://127.0.0.1:1");
  ComponentLogCapture log;
  mediator_.sendSMS(R"({"phoneNumber":"5550100","mobileApp":"Sketch"})");
  ASSERT_EQ(mediator_.sent.size(), 1u);
  EXPECT_EQ(mediator_.sent[0].second, Response("error", "0"));
  // The empty response body is still logged, at level 30.
  EXPECT_EQ(log.levelOf("ctx response "), 30);
}

// The local service answers 201 only for the request the installer makes.
TEST_F(SmsLinkRequestTest, LocalServiceRefusesAnyOtherRequest) {
  const std::string body = SmsDocument("1", "com.oravo.diz.v1:mobile.application.Sketch");
  const std::map<std::string, std::string> headers = {{"Accept", "application/json"},
                                                      {"Authorization", "Bearer t"},
                                                      {"Content-Type", "application/xml"},
                                                      {"x-api-key", kApiKey},
                                                      {"x-oravo-app-id", kApiKey}};
  struct Case {
    const char* name;
    std::function<void(KIVOUtils::HTTPRequest&)> change;
    int expected;
  };
  // "Bearer " with no token and Basic authorization are refused, while a missing header is
  // accepted. Moved elements, another root element, a non-XML body and changed headers are each
  // refused with 400. A GET finds no route and gets 404.
  const Case cases[] = {
      {"as the installer sends it", {}, 201},
      {"nobody signed in", [](KIVOUtils::HTTPRequest& r) { r.headers.erase("Authorization"); },
       201},
      {"bearer without a token",
       [](KIVOUtils::HTTPRequest& r) { r.headers["Authorization"] = "Bearer "; }, 400},
      {"basic authorization",
       [](KIVOUtils::HTTPRequest& r) { r.headers["Authorization"] = "Basic dTpw"; }, 400},
      {"other content type",
       [](KIVOUtils::HTTPRequest& r) { r.headers["Content-Type"] = "text/xml"; }, 400},
      {"other API key", [](KIVOUtils::HTTPRequest& r) { r.headers["x-api-key"] = "other"; }, 400},
      {"without application id",
       [](KIVOUtils::HTTPRequest& r) { r.headers.erase("x-oravo-app-id"); }, 400},
      {"asks for XML", [](KIVOUtils::HTTPRequest& r) { r.headers["Accept"] = "text/xml"; }, 400},
      {"elements out of order",
       [](KIVOUtils::HTTPRequest& r) {
         r.body =
             "<send-sms-request><locale>fr_FR</locale><phone-number>1</phone-number>"
             "<template-name>com.oravo.diz.v1:mobile.application.Sketch</template-name>"
             "</send-sms-request>";
       },
       400},
      {"other root",
       [](KIVOUtils::HTTPRequest& r) {
         r.body =
             "<sms><phone-number>1</phone-number><locale>fr_FR</locale>"
             "<template-name>com.oravo.diz.v1:mobile.application.Sketch</template-name></sms>";
       },
       400},
      {"not XML", [](KIVOUtils::HTTPRequest& r) { r.body = "phone=1"; }, 400},
      {"GET", [](KIVOUtils::HTTPRequest& r) { r.method = "GET"; }, 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KIVOUtils::HTTPRequest request;
    request.url = server_.BaseUrl() + "/ans/v1/sms";
    request.method = "POST";
    request.headers = headers;
    request.body = body;
    // An empty change sends the request exactly as the installer builds it.
    if (c.change) c.change(request);
    KIVOUtils::HTTPConnector connector;
    std::map<std::string, std::string> responseHeaders;
    std::string response;
    (void)connector.sendHTTPRequest(request, &responseHeaders, response);
    EXPECT_EQ(connector.getHTTPResponseCode(), c.expected);
  }
}

}  // namespace
