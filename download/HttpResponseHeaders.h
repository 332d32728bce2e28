#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The header fields of one HTTP response, in arrival order, looked up
// without regard to the case of their names.
class HttpResponseHeaders {
 public:
  // Adds one header line ("Name: value", the line break already removed);
  // false, and nothing added, for a line that is no field (no ":", an empty
  // name, or a name with white space or control characters). A repeated
  // field keeps every value; value() answers the last.
  bool addLine(const std::string& line);
  void clear() { fields_.clear(); }
  bool empty() const { return fields_.empty(); }

  // The last value of the field; "" when absent.
  std::string value(const std::string& name) const;
  bool has(const std::string& name) const;
  // Every value of the field, in order.
  std::vector<std::string> values(const std::string& name) const;

  // A "Content-Length" value: one or more digits (white space around them
  // allowed) of a 64-bit number; false otherwise.
  static bool parseContentLength(const std::string& text, uint64_t& length);

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};
