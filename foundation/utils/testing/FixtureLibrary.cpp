// A small shared library for the tests: one exported C function, and an Info
// property list in the section "__info_plist" as the installer's libraries
// carry it.

#include <cstddef>

namespace {

constexpr char kInfoPlist[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist>\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>CFBundleIdentifier</key>\n"
    "\t<string>com.oravo.fixture</string>\n"
    "\t<key>CFBundleVersion</key>\n"
    "\t<string>5.2.0.110</string>\n"
    "</dict>\n"
    "</plist>\n";

// The section holds the list's bytes without the terminating zero, as a
// linker-made section would.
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

extern "C" __attribute__((visibility("default"))) int FixtureLibraryAnswer() { return 42; }
