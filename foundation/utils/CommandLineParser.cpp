/*
 * Turns argv into a map of --key=value pairs. parseCommandLineArguments checks argc and argv, logs
 * the count and the executable name, then passes each later argument to ParseArgument.
 * ParseArgument logs and drops malformed arguments and keeps the first value of each key.
 * hasArgument and getValueForArgument read the map, setValueForArgument overwrites entries in it,
 * and getArgumentsXML writes it out through XMLParser as children of one root element. Every log
 * line goes through logger_ with the component tag kComponent.
 */
#include "foundation/utils/CommandLineParser.h"

#include "foundation/utils/UtilityLog.h"
#include "foundation/utils/XMLParser.h"

namespace KIVOUtils {

namespace {

constexpr char kComponent[] = "CommandLineParser";

// Keeps a null argv entry out of %s formatting and std::string construction; such an entry becomes
// the empty text, which ParseArgument then rejects for lacking "=".
const char* Printable(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

CommandLineParser::CommandLineParser() = default;

CommandLineParser::~CommandLineParser() = default;

bool CommandLineParser::parseCommandLineArguments(int argc, char** argv) {
  UtilityLog(logger_, kivo::INFO, kComponent,
             "Parsing the command line provided. Number of command line arguments is %d", argc);
  // A negative argc is refused here too, and a null argv with a positive count returns false
  // before any entry is read.
  if (argc < 1 || argv == nullptr) {
    UtilityLog(logger_, kivo::ERROR, kComponent,
               "Argument count is zero. There should be at least one i.e. name of application.");
    return false;
  }
  UtilityLog(logger_, kivo::DEBUG, kComponent,
             "First command line argument is %s, Assuming the first argument to be executable "
             "address ignoring it.",
             Printable(argv[0]));
  // Starts at 1 so argv[0] is never stored; with argc == 1 the loop never runs and the result is
  // still true.
  for (int i = 1; i < argc; ++i) ParseArgument(Printable(argv[i]));
  return true;
}

void CommandLineParser::ParseArgument(const std::string& argument) {
  UtilityLog(logger_, kivo::DEBUG, kComponent, "Argument specified is %s", argument.c_str());
  // The process serial number the system adds when it launches a bundle.
  if (argument.compare(0, 4, "-psn") == 0) return;
  // The first "=" splits key from value, so "--a=b=c" gives key "a" and value "b=c".
  const size_t equals = argument.find('=');
  if (equals == std::string::npos) {
    UtilityLog(logger_, kivo::ERROR, kComponent, "The argument does not contain any \"=\"");
    return;
  }
  const std::string keyText = argument.substr(0, equals);
  const std::string value = argument.substr(equals + 1);
  // For a key text shorter than two characters, such as "-" or "", compare(0, 2, ...) compares the
  // whole text and fails, so "-x=1" ends here.
  if (keyText.compare(0, 2, "--") != 0) {
    UtilityLog(logger_, kivo::ERROR, kComponent,
               "The \"--\" is not there for the argument. Every argument should have \"--\"");
    return;
  }
  const std::string key = keyText.substr(2);
  // "--=" ends here with both parts empty, and "--locale=" with an empty value.
  if (key.empty() || value.empty()) {
    UtilityLog(logger_, kivo::ERROR, kComponent, "The argument key or value is empty for %s",
               argument.c_str());
    return;
  }
  // emplace leaves an existing entry untouched, so for "--mode=a --mode=b" the map keeps "a" and
  // the second argument is only logged.
  if (!arguments_.emplace(key, value).second)
    UtilityLog(logger_, kivo::ERROR, kComponent, "The argument %s already sepecified", key.c_str());
}

bool CommandLineParser::hasArgument(const std::string& key) const {
  return arguments_.count(key) != 0;
}

bool CommandLineParser::getValueForArgument(const std::string& key, std::string& value) const {
  const auto found = arguments_.find(key);
  if (found == arguments_.end()) return false;
  value = found->second;
  return true;
}

bool CommandLineParser::setValueForArgument(const std::string& key, const std::string& value) {
  if (key.empty() || value.empty()) return false;
  // Unlike parsing, operator[] replaces an existing value, so the later set wins.
  arguments_[key] = value;
  return true;
}

bool CommandLineParser::getArgumentsXML(std::string& xml) const {
  XMLParser parser;
  void* root = nullptr;
  // Children are added only when the root document was made and its root found; otherwise xml is
  // left as the caller passed it.
  if (parser.initWithXMLString("<CommandLineArguments/>") && parser.getRootNode(root)) {
    // std::map iteration gives the children in ascending byte order of key.
    for (const auto& [key, value] : arguments_) parser.addChildToNode(key, value, root);
    // The result of getXMLString is discarded; the method returns true in every case.
    static_cast<void>(parser.getXMLString(xml));
  }
  return true;
}

}  // namespace KIVOUtils
