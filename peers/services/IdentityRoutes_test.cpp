// The local identity service's sign-in page in each of its flows, and the
// type-3 and social pages it leads to, spoken to directly: each page names the
// next one for the sign-in's device, and a request without that device is
// refused.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <string>

#include "foundation/utils/StringUtils.h"
#include "peers/services/testing/LocalServiceServer.h"
#include "testing/TempRoot.h"

namespace {

using testing_support::LocalServiceServer;
using testing_support::TempRoot;

constexpr char kDevice[] = "0123456789ABCDEF0123456789ABCDEF";
constexpr char kRedirect[] = "https://welcome.quorvane.example/";

constexpr char kScope[] =
    "openid,OravoID,quorvane,quorvane_sdk,read_organizations,sao.qve_private,"
    "additional_info.account_type";

// The sign-in page's address as the installer builds it: the scope list with
// its commas, the redirect address as it is, everything else encoded.
std::string AuthorizePath(const std::string& scope = kScope,
                          const std::string& redirect = kRedirect,
                          const std::string& deviceName = "my%20mac") {
  return std::string("/vek/authorize/v1/?client_id=IolqebumRiloyfmpy_u0_6") +
         "&state=%7B%22ac%22%3A%22DEZezudazid%22%2C%22av%22%3A%225.0.1.381%22%7D"
         "&response_type=device&device_id=" +
         kDevice + "&device_name=" + deviceName + "&scope=" + scope + "&redirect_uri=" + redirect +
         "&force_marketing_permission=true&locale=en_US";
}

// The decoded query parameter `name` of `url`; "" when it has none.
std::string Parameter(const std::string& url, const std::string& name) {
  const size_t at = url.find(name + "=");
  if (at == std::string::npos) return "";
  std::string value = url.substr(at + name.size() + 1);
  value = value.substr(0, value.find('&'));
  return StringUtils::GetURLDecodedString(value) ? value : "";
}

struct Answer {
  int status = 0;
  std::string location;
  std::string body;
};

class IdentityRoutesTest : public ::testing::Test {
 protected:
  Answer Get(const std::string& flow, const std::string& path) {
    LocalServiceServer::Options options;
    options.https = false;
    options.signInFlow = flow;
    // A folder per server: each keeps its own port file.
    const std::string folder = root_.Under("server-" + std::to_string(++servers_));
    std::filesystem::create_directories(folder);
    LocalServiceServer server(folder, options);
    httplib::Client client(server.BaseUrl());
    // The server answers within a second; a loaded machine, or a sanitizer
    // build, can take many.
    client.set_connection_timeout(60);
    client.set_read_timeout(60);
    client.set_write_timeout(60);
    // The path goes as the test wrote it, the installer's raw commas too.
    client.set_url_encode(false);
    const httplib::Result result = client.Get(path);
    Answer answer;
    if (!result) return answer;
    answer.status = result->status;
    answer.location = result->get_header_value("Location");
    answer.body = result->body;
    base_ = "https://127.0.0.1:" + std::to_string(server.port());
    return answer;
  }

  TempRoot root_;
  std::string base_;  // the server's pages as it names them
  int servers_ = 0;
};

TEST_F(IdentityRoutesTest, TheSignInPageLeadsEachFlowToItsNextPage) {
  const Answer page = Get("page", AuthorizePath());
  EXPECT_EQ(page.status, 302);
  EXPECT_EQ(page.location, std::string(kRedirect) + "?code=code-tester");

  const Answer type3 = Get("type3", AuthorizePath());
  EXPECT_EQ(type3.status, 302);
  EXPECT_EQ(type3.location.rfind(std::string(kRedirect) + "type3?redirect_url=", 0), 0u);
  EXPECT_EQ(Parameter(type3.location, "redirect_url"),
            base_ + "/vek/type3/v1/signin?device_id=" + kDevice);

  const Answer social = Get("social", AuthorizePath());
  EXPECT_EQ(social.status, 302);
  EXPECT_EQ(social.location.rfind(std::string(kRedirect) + "delegation_start?", 0), 0u);
  EXPECT_EQ(Parameter(social.location, "internal_url"),
            base_ + "/vek/social/v1/wait?device_id=" + kDevice);
  EXPECT_EQ(Parameter(social.location, "external_url"),
            std::string("https://social.test/signin?device=") + kDevice);
}

// The page takes the scope list with its commas and the redirect address as
// it is, and nothing else unencoded.
TEST_F(IdentityRoutesTest, TheSignInPageTakesItsAddressInItsOneShape) {
  const struct Case {
    const char* name;
    std::string path;
    int status;
  } cases[] = {
      {"as the installer sends it", AuthorizePath(), 302},
      {"the scope's commas encoded",
       AuthorizePath("openid%2COravoID%2Cquorvane%2Cquorvane_sdk%2Cread_organizations%2C"
                     "sao.qve_private%2Cadditional_info.account_type"),
       400},
      {"the redirect address encoded",
       AuthorizePath(kScope, "https%3A%2F%2Fwelcome.quorvane.example%2F"), 400},
      {"the device name not encoded", AuthorizePath(kScope, kRedirect, "my,mac"), 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Get("page", c.path).status, c.status);
  }
}

TEST_F(IdentityRoutesTest, TheType3AndSocialPagesGoOnForTheirDeviceOnly) {
  struct Case {
    const char* name;
    std::string path;
    int status;
    std::string next;  // in the page's body, or its redirect
  };
  const std::string device = std::string("?device_id=") + kDevice;
  const Case cases[] = {
      {"type-3 page", "/vek/type3/v1/signin" + device, 200, "dt-type3"},
      {"social wait", "/vek/social/v1/wait" + device, 200, "delegation_end"},
      {"social finish", "/vek/social/v1/finish" + device, 302,
       std::string(kRedirect) + "?code=code-social"},
      {"no device", "/vek/type3/v1/signin", 400, ""},
      {"a device in lower case", "/vek/social/v1/wait?device_id=0123456789abcdef0123456789abcdef",
       400, ""},
      {"a parameter too many", "/vek/social/v1/finish" + device + "&x=1", 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = Get("", c.path);
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 302) {
      EXPECT_EQ(answer.location, c.next);
    } else if (c.status == 200) {
      EXPECT_NE(answer.body.find(c.next), std::string::npos) << answer.body;
    }
  }
}

}  // namespace
