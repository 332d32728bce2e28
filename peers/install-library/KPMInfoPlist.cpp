// The library's Info property list in the section "__info_plist", where the
// installer reads the library's version (CFBundleVersion).

#include <cstddef>

namespace {

constexpr char kInfoPlist[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist>\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>CFBundleIdentifier</key>\n"
    "\t<string>com.oravo.kpm</string>\n"
    "\t<key>CFBundleVersion</key>\n"
    "\t<string>" QUORVANE_KPM_VERSION "</string>\n"
    "</dict>\n"
    "</plist>\n";

// The list's bytes without the terminating zero, as a linker-made section
// holds them.
struct PlistBytes {
  char bytes[sizeof(kInfoPlist) - 1];
};

constexpr PlistBytes MakePlistBytes() {
  PlistBytes out{};
  for (std::size_t i = 0; i < sizeof out.bytes; ++i) out.bytes[i] = kInfoPlist[i];
  return out;
}

__attribute__((section("__info_plist"), used)) const PlistBytes kSection = MakePlistBytes();

}  // namespace
