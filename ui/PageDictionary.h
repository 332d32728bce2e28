#pragma once

#include <json/value.h>

#include <string>

// The page dictionary of localized texts: "<locale>.json" in the bundle's
// folder "Dictionary", key to {"message": text}.
class PageDictionary {
 public:
  // A file past this size is refused unread.
  static constexpr size_t kMaxSize = 4 * 1024 * 1024;

  // Reads "<locale>.json" from `folder`; without that file, sets `locale` to
  // "en_US" and reads "en_US.json". True with the file's text as UTF-8 and
  // its object; false, logged when a file was there, when none is, it cannot
  // be read or decoded, or it holds no JSON object. Files are UTF-16 with a
  // byte-order mark, as the bundle has them, or UTF-8.
  [[nodiscard]] static bool Load(const std::string& folder, std::string& locale, std::string& text,
                                 Json::Value& dictionary);
};
