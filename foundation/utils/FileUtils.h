#pragma once

#include "foundation/utils/BundleInfo.h"
#include "foundation/utils/DiskImageMount.h"
#include "foundation/utils/FileOperations.h"
#include "foundation/utils/FilePaths.h"
#include "foundation/utils/FileQueries.h"
#include "foundation/utils/LibraryVersion.h"
#include "foundation/utils/SpecialPaths.h"
#include "foundation/utils/WellKnownFolders.h"

namespace KIVOUtils {

// The design's one name for the file utilities: every function and
// well-known folder of the classes below is reachable as
// FileUtils::<name>. It holds nothing of its own; each job lives in the
// class named for it, which code may also use directly.
class FileUtils : public WellKnownFolders,
                  public FilePaths,
                  public FileQueries,
                  public FileOperations,
                  public SpecialPaths,
                  public DiskImageMount,
                  public BundleInfo,
                  public LibraryVersion {
 public:
  FileUtils() = delete;
};

}  // namespace KIVOUtils
