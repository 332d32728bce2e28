#pragma once

#include <cstdint>
#include <string>

// What "applications.xml" tells of the two applications the bootstrap
// workflow installs first: the install library ("QVLBS") and the desktop app
// ("Quorvane").
class OqvApplication {
 public:
  std::string installLibraryVersion;
  // Made absolute with the document's secure download base when it began with "/".
  std::string installLibraryManifestUrl;
  // The desktop app's application element as XML text, with the document's
  // cdn element and a "manifestUrl" child (the launch configuration's) added.
  std::string desktopAppApplicationXml;
  std::string desktopAppVersion;
  // Sum of "assetSize" over every package of both applications.
  uint64_t packageSize = 0;

  // Reads the file at `path` into `record`; `manifestUrl` is the launch
  // configuration's. False, logged, when the file is malformed or the
  // install library or the desktop app is missing; `record` is then left
  // partly filled.
  [[nodiscard]] static bool parseApplicationsXml(OqvApplication& record, const std::string& path,
                                                 const std::string& manifestUrl);
};
