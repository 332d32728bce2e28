// The library's Info property list, where the installer reads the library's
// version (CFBundleVersion).

#include "foundation/utils/EmbeddedInfoPlist.h"

QUORVANE_EMBED_INFO_PLIST("com.oravo.kpm", QUORVANE_KPM_VERSION)
