/*
 * Reads the applications document from a file, requires exactly two application elements, and
 * fills an OqvApplication from them. Each application node is taken out as XML text and parsed
 * again as its own document by ParseNodeText, so its queries start at "/application". Its
 * packageSet and package nodes are handled the same way to add every assetSize into packageSize.
 * ReadApplication then picks values by the application's name. The cdn element text and the secure
 * base are read once from the outer document and passed down. The first failure logs an error and
 * stops the whole parse.
 */
#include "app/workflow/OqvApplication.h"

#include <charconv>
#include <limits>

#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/XMLParser.h"

using KIVOUtils::XMLParser;

namespace {

constexpr char kComponent[] = "OqvApplication";
// Shared by both places where a re-parse fails: the text of a node in ParseNodeText, and the
// composed document in ComposeDesktopAppXml.
constexpr char kInvalidApplicationXml[] = "Invalid/corrupt application xml";

template <typename... Args>
void Log(int level, const char* format, Args... args) {
  LogComponent(level, kComponent, "", format, args...);
}

// Parses `node`'s own XML (a node of `source`), kept in `xml`, as the
// document of `target`.
bool ParseNodeText(XMLParser& source, void* node, XMLParser& target, const char* textError,
                   std::string& xml) {
  if (!source.getXMLStringOfNode(node, xml)) {
    Log(kivo::ERROR, "%s", textError);
    return false;
  }
  // Parsing the node's text anew roots `target` at that element, which is why later queries look
  // like "/package/assetSize" rather than full document paths.
  if (!target.initWithXMLString(xml)) {
    Log(kivo::ERROR, "%s", kInvalidApplicationXml);
    return false;
  }
  return true;
}

// `text` as a whole decimal number, surrounding white space allowed.
bool ParseDecimal(const std::string& text, uint64_t& value) {
  const char* const space = " \t\r\n";
  const size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return false;
  // Cannot be npos here, because `first` already found a character that is not white space.
  const size_t last = text.find_last_not_of(space) + 1;
  // Example: " 4000000000 " gives first = 1 and last = 11, and from_chars reads all ten digits.
  // "12kB" stops at 'k', so ptr != last and it is rejected. "-1" fails because the target is
  // unsigned. Too many digits for uint64_t gives result_out_of_range.
  const auto result = std::from_chars(text.data() + first, text.data() + last, value);
  return result.ec == std::errc() && result.ptr == text.data() + last;
}

bool AddAssetSize(XMLParser& package, uint64_t& total) {
  std::string text;
  if (!package.stringValueForXQuery("/package/assetSize", text)) {
    Log(kivo::ERROR, "%s", "package size tag not found in application xml");
    return false;
  }
  uint64_t size = 0;
  // Checked as `size > max - total` so the sum never wraps. For example, with total =
  // 18446744073709551615 already added, a size of 1 gives 1 > 0 and is refused.
  if (!ParseDecimal(text, size) || size > std::numeric_limits<uint64_t>::max() - total) {
    Log(kivo::ERROR, "Invalid package size %s in application xml", text.c_str());
    return false;
  }
  total += size;
  return true;
}

bool AddPackageSetSizes(XMLParser& packageSet, uint64_t& total) {
  int count = 0;
  // `count` starts at 0, so a set with no package nodes adds nothing and succeeds.
  void* packages = packageSet.getNodeListForXQuery("/packageSet/packages/package", &count);
  for (int i = 0; i < count; ++i) {
    XMLParser package;
    std::string xml;
    if (!ParseNodeText(packageSet, packageSet.getNodeAtIndexFromNodeList(packages, i), package,
                       "Error in getting XML string of package", xml) ||
        !AddAssetSize(package, total))
      return false;
  }
  return true;
}

bool AddApplicationSizes(XMLParser& application, uint64_t& total) {
  int count = 0;
  // Sizes come from every package of every packageSet of this application, whatever its name.
  void* sets = application.getNodeListForXQuery("/application/packageSets/packageSet", &count);
  for (int i = 0; i < count; ++i) {
    XMLParser packageSet;
    std::string xml;
    if (!ParseNodeText(application, application.getNodeAtIndexFromNodeList(sets, i), packageSet,
                       "Error in getting XML string of packageSet", xml) ||
        !AddPackageSetSizes(packageSet, total))
      return false;
  }
  return true;
}

// The application element with a copy of the cdn element (when there is one)
// and a "manifestUrl" child appended. Both are put in one document first, so
// the copy never moves a node between documents.
bool ComposeDesktopAppXml(const std::string& applicationXml, const std::string& cdnXml,
                          const std::string& manifestUrl, std::string& xml) {
  XMLParser composed;
  // Wrapping both texts in one root lets a single parse hold them. When cdnXml is empty, only the
  // application element is inside, and the cdn query below returns null.
  if (!composed.initWithXMLString("<compose>" + applicationXml + cdnXml + "</compose>")) {
    Log(kivo::ERROR, "%s", kInvalidApplicationXml);
    return false;
  }
  void* application = composed.getNodeForXQuery("/compose/application");
  void* cdn = composed.getNodeForXQuery("/compose/cdn");
  // A missing application element, a failed append, or a failed serialization all end with the
  // same logged message.
  if (application == nullptr || (cdn != nullptr && !composed.addChildToNode(cdn, application)) ||
      !composed.addChildToNode("manifestUrl", manifestUrl, application) ||
      !composed.getXMLStringOfNode(application, xml)) {
    Log(kivo::ERROR, "%s", "Error in getting XML string of application node");
    return false;
  }
  return true;
}

// The facts of one application document, by its name; other names are skipped.
bool ReadApplication(XMLParser& application, const std::string& applicationXml,
                     const std::string& cdnXml, const std::string& secureBase,
                     const std::string& manifestUrl, OqvApplication& record) {
  std::string name;
  if (!application.stringValueForXQuery("/application/name", name)) {
    Log(kivo::ERROR, "%s", "Application name tag not found in application xml");
    return false;
  }
  // Values not found stay empty; the required ones are checked at the end.
  if (name == "QVLBS") {
    // The install library's version and manifestUrl come from its package, not from the
    // application element. In the tests the application says "1.1" and the package says "2.0.5",
    // and the record gets "2.0.5".
    const std::string package = "/application/packageSets/packageSet/packages/package";
    (void)application.stringValueForXQuery(package + "/version", record.installLibraryVersion);
    std::string url;
    if (application.stringValueForXQuery(package + "/manifestUrl", url) && !url.empty() &&
        url[0] == '/')
      url.insert(0, secureBase);
    // Assigned even when the query failed; it is then empty, and the final check in
    // parseApplicationsXml rejects it.
    record.installLibraryManifestUrl = url;
  } else if (name == "Quorvane") {
    if (!ComposeDesktopAppXml(applicationXml, cdnXml, manifestUrl, record.desktopAppApplicationXml))
      return false;
    (void)application.stringValueForXQuery("/application/version", record.desktopAppVersion);
  }
  return true;
}

}  // namespace

bool OqvApplication::parseApplicationsXml(OqvApplication& record, const std::string& path,
                                          const std::string& manifestUrl) {
  Log(kivo::TRACE, "%s", "Parsing applications xml recieved from server");
  XMLParser document;
  if (!document.initWithXMLPath(path)) {
    Log(kivo::ERROR, "%s", "Invalid/corrupt application info xml recieved from server");
    return false;
  }
  std::string cdnXml, secureBase;
  // Read before the loop, because each re-parsed application document no longer contains the cdn
  // element.
  if (void* cdn = document.getNodeForXQuery("/applications/cdn")) {
    // Without its text the element is not copied; the secure base still applies.
    if (!document.getXMLStringOfNode(cdn, cdnXml)) cdnXml.clear();
    (void)document.stringValueForXQuery("/applications/cdn/secure", secureBase);
  }
  int count = 0;
  void* applications = document.getNodeListForXQuery("/applications/application", &count);
  // Two is required whatever the names are, so a library, a desktop app and a third application
  // are refused just like a single one.
  if (count != 2) {
    Log(kivo::ERROR, "Invalid number of application nodes in application info xml: %d", count);
    return false;
  }
  // Reset so that a reused record does not add to an earlier total. Sizes are summed before the
  // name is checked, so an application with another name still counts.
  record.packageSize = 0;
  for (int i = 0; i < count; ++i) {
    XMLParser application;
    std::string applicationXml;
    if (!ParseNodeText(document, document.getNodeAtIndexFromNodeList(applications, i), application,
                       "Error in getting XML string of application node", applicationXml) ||
        !AddApplicationSizes(application, record.packageSize) ||
        !ReadApplication(application, applicationXml, cdnXml, secureBase, manifestUrl, record))
      return false;
  }
  // The desktop app's version is not required; an application element without a version passes.
  if (record.installLibraryVersion.empty() || record.installLibraryManifestUrl.empty() ||
      record.desktopAppApplicationXml.empty()) {
    Log(kivo::ERROR, "%s", "QVLBS or Quorvane application info not present");
    return false;
  }
  Log(kivo::TRACE, "%s", "Parsing of applications xml recieved from server successful");
  return true;
}
