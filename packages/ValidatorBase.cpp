/*
 * Keeps one digest per fixed-size segment of a file, in signatures_ keyed by zero-based segment
 * index, along with the segment size and the size of the last segment. The digests can be built
 * from a file and written to a validationInfo XML document, or loaded back from one. Segments and
 * whole files are then checked by recomputing digests and comparing them through matchesStored.
 * Digests come from digestFromFile for open files and from getSignatureStringOfData for buffers.
 * getFileSize derives the expected length from the stored sizes and the number of digests.
 */
#include "packages/ValidatorBase.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "foundation/utils/FormatString.h"
#include "foundation/utils/StringUtils.h"
#include "foundation/utils/XMLParser.h"
#include "packages/PackageLog.h"
#include "platform/posix/RegularFile.h"

namespace oravo::PackageDownloadManager {

namespace {

constexpr char kField[] = "Validator";
// XPath prefix under which every value is looked up, for example "//validationInfo/segmentSize".
constexpr char kRoot[] = "//validationInfo/";

// A required count of the document: absent, not a positive decimal, or past
// `limit` fails with the message of its rule.
enum class Count { kValid, kAbsent, kInvalid };

// Example: "0" or "-5" gives kInvalid, and "4096" with a UINT32_MAX limit gives kValid. text keeps
// the raw string so callers can quote it in their warning.
Count ReadCount(KIVOUtils::XMLParser& document, const char* child, long long limit,
                long long& value, std::string& text) {
  if (!document.stringValueForXQuery(std::string(kRoot) + child, text)) return Count::kAbsent;
  // Read as atoi would; a negative number is no size or count either.
  value = StringUtils::NativeStringToInt(text);
  return value <= 0 || value > limit ? Count::kInvalid : Count::kValid;
}

}  // namespace

ValidatorBase::ValidatorBase(ValidatorType type, std::string algorithm)
    : type_(type), algorithm_(std::move(algorithm)) {}

ValidatorBase::~ValidatorBase() = default;

bool ValidatorBase::createSignatureFile(const std::string& dataPath, const std::string& outputPath,
                                        unsigned segmentSize) {
  // A zero size would never advance the segment loop.
  if (segmentSize == 0) return false;
  const platform::ScopedFd data = platform::OpenRegularFile(dataPath, platform::FinalLink::kRefuse);
  struct stat info {};
  if (!data.valid() || fstat(data.get(), &info) != 0) {
    PackageLog::Warn(kField, "Data file could not be opened at path %s", dataPath.c_str());
    return false;
  }
  // A read-ahead hint only; its result does not matter.
  posix_fadvise(data.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  segmentSize_ = segmentSize;
  signatures_.clear();
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  // Example: a 10-byte file with segments of 4 gives segments at 0, 4 and 8 of lengths 4, 4 and 2,
  // so lastSegmentSize_ ends at 2. An empty file yields no digests.
  for (uint64_t offset = 0, index = 0; offset < size; offset += segmentSize, ++index) {
    const uint64_t length = std::min<uint64_t>(segmentSize, size - offset);
    lastSegmentSize_ = static_cast<uint32_t>(length);
    std::string digest;
    // digestFromFile takes no offset, so the segments are read one after another from the
    // descriptor in order.
    if (!digestFromFile(data.get(), length, digest)) {
      PackageLog::Error("", "Failed in calling getSignatureStringOfData");
      return false;
    }
    signatures_[static_cast<unsigned>(index)] = digest;
  }
  return outputToXML(outputPath);
}

// Every value is checked into locals first; members change only once all checks pass, so a failed
// call keeps the earlier state.
bool ValidatorBase::initialize(const std::string& validationXmlPath) {
  KIVOUtils::XMLParser document;
  if (!document.initWithXMLPath(validationXmlPath)) {
    PackageLog::Warn(kField, "Signature file could not be initialized");
    return false;
  }
  // Sizes are stored as uint32_t, so any value above its maximum is refused before narrowing.
  constexpr long long kMaxSize = UINT32_MAX;
  long long segmentSize = 0, lastSegmentSize = 0, segmentCount = 0;
  std::string text;
  switch (ReadCount(document, "segmentSize", kMaxSize, segmentSize, text)) {
    case Count::kAbsent:
      PackageLog::Warn(kField, "Segment size not specified");
      return false;
    case Count::kInvalid:
      PackageLog::Warn(kField, "Invalid segment size (%s) specified", text.c_str());
      return false;
    case Count::kValid:
      break;
  }
  switch (ReadCount(document, "lastSegmentSize", kMaxSize, lastSegmentSize, text)) {
    case Count::kAbsent:
      PackageLog::Warn(kField, "Last segment size not specified");
      return false;
    case Count::kInvalid:
      PackageLog::Warn(kField, "Invalid Last segment size (%s) specified", text.c_str());
      return false;
    case Count::kValid:
      break;
  }
  if (lastSegmentSize > segmentSize) {
    PackageLog::Warn(kField, "Last segment size is more than segment size");
    return false;
  }
  // Limited to INT32_MAX because it is compared with the int count of segment elements.
  switch (ReadCount(document, "segmentCount", INT32_MAX, segmentCount, text)) {
    case Count::kAbsent:
      PackageLog::Warn(kField, "Segment count not specified");
      return false;
    case Count::kInvalid:
      PackageLog::Warn(kField, "Segment count is invalid");
      return false;
    case Count::kValid:
      break;
  }
  int elements = 0;
  void* list = document.getNodeListForXQuery(std::string(kRoot) + "segments/segment", &elements);
  // Both checks are on element count, so a document with no segment elements fails even if it
  // declares zero.
  if (elements == 0 || elements != segmentCount) {
    PackageLog::Warn(kField, "Segment count mismatch in the validation information");
    return false;
  }
  std::map<unsigned, std::string> signatures;
  for (int i = 0; i < elements; ++i) {
    void* segment = document.getNodeAtIndexFromNodeList(list, i);
    const auto attributes = document.getAttrsMapOfNode(segment);
    const auto number = attributes.find("segmentNumber");
    // Elements lacking a positive segmentNumber are skipped, not refused. A repeated number keeps
    // the later element's digest.
    if (number == attributes.end()) continue;
    const int segmentNumber = StringUtils::NativeStringToInt(number->second);
    if (segmentNumber <= 0) continue;
    // The text as the document holds it, escapes and all; an empty element
    // stores a digest that never matches.
    std::string digest;
    if (!document.getNodeXMLString(segment, digest)) digest.clear();
    // segmentNumber 1 is stored at index 0, matching the zero-based indices used elsewhere.
    signatures[static_cast<unsigned>(segmentNumber - 1)] = digest;
  }
  segmentSize_ = static_cast<uint32_t>(segmentSize);
  lastSegmentSize_ = static_cast<uint32_t>(lastSegmentSize);
  signatures_ = std::move(signatures);
  return true;
}

bool ValidatorBase::matchesStored(const std::string& digestText, unsigned segmentIndex) const {
  const auto stored = signatures_.find(segmentIndex);
  if (stored == signatures_.end()) {
    PackageLog::Warn(kField, "Segment ID not found in stored segment signatures");
    return false;
  }
  if (stored->second != digestText) {
    PackageLog::Warn(kField, "Input data signature did not match available signature");
    return false;
  }
  return true;
}

bool ValidatorBase::isSegmentValid(const unsigned char* data, unsigned size,
                                   unsigned segmentIndex) const {
  // An unknown index is reported before any digest is computed.
  if (signatures_.count(segmentIndex) == 0) {
    PackageLog::Warn(kField, "Segment ID not found in stored segment signatures");
    return false;
  }
  std::string digest;
  if (!getSignatureStringOfData(data, size, digest)) {
    PackageLog::Warn(kField, "Unable to get signature string of data");
    return false;
  }
  return matchesStored(digest, segmentIndex);
}

uint64_t ValidatorBase::getFileSize() const {
  if (signatures_.empty()) return 0;
  // Example: three digests, segment size 4 and last size 2 give 2 + 2 × 4 = 10 bytes.
  return lastSegmentSize_ + static_cast<uint64_t>(signatures_.size() - 1) * segmentSize_;
}

unsigned ValidatorBase::getSegmentSize() const { return segmentSize_; }

bool ValidatorBase::isAssetValid(const std::string& filePath) {
  struct stat info {};
  // Cheap checks first: no state, or a size that differs from getFileSize, fails without opening
  // the file.
  if (lstat(filePath.c_str(), &info) != 0 || segmentSize_ == 0 || signatures_.empty() ||
      static_cast<uint64_t>(info.st_size) != getFileSize())
    return false;
  const platform::ScopedFd data = platform::OpenRegularFile(filePath, platform::FinalLink::kRefuse);
  // The size is checked again on what was opened: the path may have changed.
  if (!data.valid() || fstat(data.get(), &info) != 0 ||
      static_cast<uint64_t>(info.st_size) != getFileSize()) {
    PackageLog::Warn(kField, "Data file could not be opened at path %s", filePath.c_str());
    return false;
  }
  posix_fadvise(data.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  unsigned index = 0;
  // index counts segments from 0, matching the keys initialize and createSignatureFile store.
  for (uint64_t offset = 0; offset < size; offset += segmentSize_, ++index) {
    std::string digest;
    if (!digestFromFile(data.get(), std::min<uint64_t>(segmentSize_, size - offset), digest)) {
      PackageLog::Warn(kField, "Unable to get signature string of data");
      return false;
    }
    if (!matchesStored(digest, index)) return false;
  }
  return true;
}

bool ValidatorBase::getHashValueInHex(const unsigned char* data, unsigned size, char* out,
                                      unsigned outSize) const {
  static const char kHex[] = "0123456789abcdef";
  // The output needs two characters per byte plus a NUL, and 2ULL keeps the product from wrapping.
  // Example: {0xAB, 0x01} needs 5 bytes and gives "ab01".
  if (out == nullptr || outSize < 2ULL * size + 1 || (data == nullptr && size > 0)) return false;
  for (unsigned i = 0; i < size; ++i) {
    out[2 * i] = kHex[data[i] >> 4];
    out[2 * i + 1] = kHex[data[i] & 0x0F];
  }
  out[2ULL * size] = '\0';
  return true;
}

bool ValidatorBase::outputToXML(const std::string& path) const {
  KIVOUtils::XMLParser document;
  void* root = nullptr;
  void* segments = nullptr;
  // The children are written in the order shown, and segmentCount is the number of digests held.
  if (!document.initWithXMLString("<validationInfo/>") || !document.getRootNode(root) ||
      !document.addChildToNode("segmentSize", KIVOUtils::FormatString("%u", segmentSize_), root) ||
      !document.addChildToNode("version", "1.0", root) ||
      !document.addChildToNode("algorithm", algorithm_, root) ||
      !document.addChildToNode(
          "segmentCount", KIVOUtils::FormatString("%ld", static_cast<long>(signatures_.size())),
          root) ||
      !document.addChildToNode("lastSegmentSize", KIVOUtils::FormatString("%u", lastSegmentSize_),
                               root) ||
      !document.addChildToNode("segments", "", root, segments))
    return false;
  for (const auto& [index, digest] : signatures_) {
    void* segment = nullptr;
    // Each digest is written with segmentNumber index + 1, the one-based form initialize reads
    // back.
    if (!document.addChildToNode("segment", digest, segments, segment) ||
        !document.addAttributeToNode(segment, "segmentNumber",
                                     KIVOUtils::FormatString("%u", index + 1)))
      return false;
  }
  // The second argument's meaning is set by XMLParser; the result is the call's success.
  return document.writeXMLToFilePathInUTF8(path, false);
}

}  // namespace oravo::PackageDownloadManager
