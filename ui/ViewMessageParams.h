#pragma once

#include <map>
#include <string>

// A flat key/value object for view messages: written without the JSON
// library, read by a plain split on commas and colons (no JSON parser, no
// nesting). Quoted values are written as JSON strings, raw values as they are
// (a number, a boolean, an object already in JSON form). Keys are ordered
// byte by byte. A plain value object; not thread-safe.
class ViewMessageParams {
 public:
  ViewMessageParams() = default;

  // Reads "key":"value" pairs separated by commas into the quoted values; a
  // later key replaces an earlier one. A value holding a comma, a colon or an
  // escaped quote does not survive. Always true.
  bool parse(const std::string& text);
  // The quoted value under `key`; "" when there is none.
  std::string getQuoted(const std::string& key) const;
  // Stores the pair unless `key` is already set: the first value wins, and
  // the call then answers false.
  bool setQuoted(const std::string& key, const std::string& value);
  bool setRaw(const std::string& key, const std::string& value);
  // "{...}": the quoted pairs, then the raw pairs, each group in key order;
  // keys and quoted values are escaped as JSON strings. "" when there is no
  // quoted value, whatever the raw values.
  std::string toJson() const;

 private:
  void storePiece(const std::string& piece);

  std::map<std::string, std::string> quoted_;
  std::map<std::string, std::string> raw_;
};
