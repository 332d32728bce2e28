// The validation data reader against any bytes as "validation.xml": what it
// accepts has sizes that add up, and writes back to a document that reads
// the same.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "download/fuzz/FuzzRoot.h"
#include "packages/ValidatorFactory.h"

namespace {

using oravo::PackageDownloadManager::ValidatorFactory;

// Digest texts that the writer writes back as they were read (no XML
// escapes, no white space).
bool Plain(const std::string& digest) {
  for (char c : digest)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = FuzzRoot() + "/validation.xml";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  ValidatorFactory factory;
  const auto validator = factory.createFromPath(path);
  if (validator == nullptr) return 0;

  const auto& digests = validator->getSegmentSignatures();
  Require(validator->getSegmentSize() > 0, "an accepted document has a segment size");
  Require((validator->getFileSize() == 0) == digests.empty(),
          "a file size exactly when digests are stored");
  Require(validator->getFileSize() <=
              static_cast<uint64_t>(validator->getSegmentSize()) * digests.size(),
          "no segment is larger than the segment size");
  (void)validator->isAssetValid(path);

  bool plain = true;
  for (const auto& [index, digest] : digests) plain = plain && Plain(digest);
  const std::string again = FuzzRoot() + "/again.xml";
  if (!plain || digests.empty() || !validator->outputToXML(again)) return 0;
  const auto reread = factory.createFromPath(again);
  Require(reread != nullptr && reread->getSegmentSignatures() == digests &&
              reread->getFileSize() == validator->getFileSize() &&
              reread->getSegmentSize() == validator->getSegmentSize(),
          "validation data reads back as written");
  return 0;
}
