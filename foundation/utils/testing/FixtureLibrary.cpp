// A small shared library for the tests: one exported C function, and an Info
// property list in the section "__info_plist" as the installer's libraries
// carry it.

#include "foundation/utils/EmbeddedInfoPlist.h"

QUORVANE_EMBED_INFO_PLIST("com.oravo.fixture", "5.2.0.110")

extern "C" __attribute__((visibility("default"))) int FixtureLibraryAnswer() { return 42; }
