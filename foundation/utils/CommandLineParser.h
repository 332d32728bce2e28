#pragma once

#include <map>
#include <string>

namespace KIVOUtils {

// The process's --key=value arguments as a map (keys without "--", compared
// byte by byte, one value per key; neither keys nor values are ever empty),
// with lookups and one XML text of the whole map.
class CommandLineParser {
 public:
  CommandLineParser();
  ~CommandLineParser();

  // Skips the first argument (the executable) and "-psn..." arguments; a
  // malformed argument is logged and skipped, and for a repeated key the
  // first value stays. False only when `argc` is below 1.
  bool parseCommandLineArguments(int argc, char** argv);
  bool hasArgument(const std::string& key) const;
  // `value` is left unchanged when the key is absent.
  [[nodiscard]] bool getValueForArgument(const std::string& key, std::string& value) const;
  // Inserts or replaces; false for an empty key or value.
  bool setValueForArgument(const std::string& key, const std::string& value);
  // <CommandLineArguments> with one child element per pair, in key order,
  // pretty-printed UTF-8. A key that is no XML name has no element. Always true.
  bool getArgumentsXML(std::string& xml) const;

 private:
  void ParseArgument(const std::string& argument);

  std::map<std::string, std::string> arguments_;
  void* logger_ = nullptr;  // kivo::AbstractLogger*, not owned; nothing sets it
};

}  // namespace KIVOUtils
