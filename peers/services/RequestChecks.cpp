/*
 * Parses and checks the raw text of requests for the route families. Encoded and EncodedBut judge
 * query or form text character by character, and RawValue and RawQuery read that text undecoded.
 * HasExactly and BearerUser read the server library's parsed parameters and headers, while Refuse
 * and Profile build answers. Every function is static and keeps no state, so handlers on any
 * worker thread may call them.
 */
#include "peers/services/RequestChecks.h"

#include <json/json.h>

#include <cctype>
#include <cstring>
#include <set>

namespace services_peer {

bool RequestChecks::Encoded(const std::string& raw) {
  for (const char c : raw) {
    if (std::isalnum(static_cast<unsigned char>(c))) continue;
    // The '\0' test comes first because strchr also finds the string's terminator, so a NUL byte
    // would otherwise pass as allowed.
    if (c == '\0' || std::strchr("-._~!'()*%=&", c) == nullptr) return false;
  }
  return true;
}

bool RequestChecks::EncodedBut(const std::string& raw, std::initializer_list<const char*> asGiven) {
  const std::set<std::string> exempt(asGiven.begin(), asGiven.end());
  // The bound includes raw.size(), so a trailing "&", or an empty text, still yields one last
  // empty pair, which passes.
  for (size_t from = 0; from <= raw.size();) {
    size_t end = raw.find('&', from);
    if (end == std::string::npos) end = raw.size();
    const std::string pair = raw.substr(from, end - from);
    const size_t equals = pair.find('=');
    const std::string name = pair.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : pair.substr(equals + 1);
    if (!Encoded(name)) return false;
    // An exempt name's value only has to be free of "%"; any other value must pass Encoded, so a
    // value holding a raw space fails.
    if (exempt.count(name) != 0 ? value.find('%') != std::string::npos : !Encoded(value))
      return false;
    from = end + 1;
  }
  return true;
}

std::string RequestChecks::RawValue(const std::string& raw, const std::string& name) {
  const std::string wanted = name + "=";
  for (size_t from = 0; from < raw.size();) {
    size_t end = raw.find('&', from);
    if (end == std::string::npos) end = raw.size();
    // Matches the name only at the start of a pair: with "xname=1&name=2" and name "name", the
    // first pair is skipped and "2" is returned.
    if (raw.compare(from, wanted.size(), wanted) == 0)
      return raw.substr(from + wanted.size(), end - from - wanted.size());
    from = end + 1;
  }
  return "";
}

std::string RequestChecks::RawQuery(const httplib::Request& request) {
  const size_t question = request.target.find('?');
  return question == std::string::npos ? "" : request.target.substr(question + 1);
}

bool RequestChecks::HasExactly(const httplib::Request& request,
                               std::initializer_list<const char*> names) {
  std::set<std::string> expected(names.begin(), names.end());
  if (request.params.size() != expected.size()) return false;
  for (const auto& [name, value] : request.params)
    if (expected.count(name) == 0 || request.get_param_value_count(name) != 1) return false;
  return true;
}

std::string RequestChecks::BearerUser(const httplib::Request& request) {
  // "Bearer at-u1" gives "u1"; "Bearer at-" gives "" because After wants something after the
  // prefix.
  return After(After(request.get_header_value("Authorization"), "Bearer "), "at-");
}

std::string RequestChecks::After(const std::string& value, const std::string& prefix) {
  if (value.size() <= prefix.size() || value.compare(0, prefix.size(), prefix) != 0) return "";
  return value.substr(prefix.size());
}

void RequestChecks::Refuse(httplib::Response& response, const std::string& why) {
  response.status = 400;
  response.set_content("{\"error\":\"" + why + "\"}", "application/json");
}

std::string RequestChecks::Profile(const std::string& user) {
  Json::Value profile;
  profile["userId"] = user + "@Oravo";
  profile["email"] = user + "@mail.test";
  profile["countryCode"] = "US";
  // The token is "at-" plus the user, the form BearerUser reads back.
  profile["access_token"] = "at-" + user;
  Json::Value account;
  account["serviceLevel"] = "CS_LVL_1";
  account["serviceCode"] = "qv_free";
  profile["serviceAccounts"].append(account);
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, profile);
}

}  // namespace services_peer
