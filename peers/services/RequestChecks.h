#pragma once

#include <httplib.h>

#include <initializer_list>
#include <string>

namespace services_peer {

// What the identity, survey and carousel routes check of a request, and the
// users they know: a code "code-<user>" gives the device token "dt-<user>",
// which gives the access token "at-<user>" of "<user>@Oravo".
class RequestChecks {
 public:
  // Every value of a query or form text is percent-encoded: nothing but
  // letters, digits, "-._~!'()*", "%", "=" and "&" appears raw.
  static bool Encoded(const std::string& raw);
  // The same for every value of the query or form text `raw` but those of
  // the parameters `raw` names in `asGiven`, which may hold anything but
  // "&" and "%".
  static bool EncodedBut(const std::string& raw, std::initializer_list<const char*> asGiven);
  // The value of parameter `name` in the query or form text `raw` as it
  // came, not decoded; "" without it.
  static std::string RawValue(const std::string& raw, const std::string& name);
  // The raw query of the request line ("" without one).
  static std::string RawQuery(const httplib::Request& request);
  // The request has exactly these parameters (query and form together), in
  // any order, each once.
  static bool HasExactly(const httplib::Request& request, std::initializer_list<const char*> names);
  // The user of "Bearer at-<user>" in "Authorization"; "" otherwise.
  static std::string BearerUser(const httplib::Request& request);
  // `value` without `prefix`, "" when it does not start with it or nothing follows.
  static std::string After(const std::string& value, const std::string& prefix);
  // 400 with a text naming what was wrong.
  static void Refuse(httplib::Response& response, const std::string& why);
  // The profile the identity service answers for `user`, access token included.
  static std::string Profile(const std::string& user);
};

}  // namespace services_peer
