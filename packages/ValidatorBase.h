#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace oravo::PackageDownloadManager {

enum ValidatorType : uint32_t {
  VALIDATOR_TYPE_MD5 = 1,  // algorithm "TYPE1"
};

// The segment digests of one asset, as its validation data ("validation.xml")
// gives them: the asset is cut into segments of a fixed size (the last one
// shorter or equal), and each segment has a digest of its own. Reads that
// document, checks a segment or a whole file against it, and writes such a
// document for a file.
//
// After initialize the digests only are read: isSegmentValid may run on the
// download engine's thread while others hold the validator. createSignatureFile
// and isAssetValid must not run at the same time on one validator.
class ValidatorBase {
 public:
  ValidatorBase(const ValidatorBase&) = delete;
  ValidatorBase& operator=(const ValidatorBase&) = delete;
  virtual ~ValidatorBase();

  // Digests the file at `dataPath` in segments of `segmentSize` bytes (not 0)
  // and writes its validation data to `outputPath` (replacing a file there).
  // The digests held before are replaced by the file's.
  [[nodiscard]] virtual bool createSignatureFile(const std::string& dataPath,
                                                 const std::string& outputPath,
                                                 unsigned segmentSize);
  // Reads validation data; false (with a warning) when any rule fails.
  [[nodiscard]] virtual bool initialize(const std::string& validationXmlPath);
  // True when the digest of `size` bytes at `data` is the one stored for
  // segment `segmentIndex` (from 0). The size is not compared.
  [[nodiscard]] virtual bool isSegmentValid(const unsigned char* data, unsigned size,
                                            unsigned segmentIndex) const;
  // The digest of the bytes as lower-case hexadecimal text.
  [[nodiscard]] virtual bool getSignatureStringOfData(const unsigned char* data, unsigned size,
                                                      std::string& digestText) const = 0;
  // lastSegmentSize + (stored segments - 1) x segmentSize; 0 while no digest
  // is stored.
  virtual uint64_t getFileSize() const;
  virtual unsigned getSegmentSize() const;
  // True when the regular file at `filePath` (a link is not followed) has
  // getFileSize() bytes and every segment of it matches its digest.
  [[nodiscard]] virtual bool isAssetValid(const std::string& filePath);
  // The raw digest into `digest` (room for the algorithm's digest size),
  // its length into `digestSize`.
  [[nodiscard]] virtual bool getSignatureOfData(const unsigned char* data, unsigned size,
                                                unsigned char* digest,
                                                unsigned long* digestSize) const = 0;
  // Lower-case hexadecimal of the bytes, NUL-terminated; false when `outSize`
  // is less than 2 x size + 1.
  [[nodiscard]] virtual bool getHashValueInHex(const unsigned char* data, unsigned size, char* out,
                                               unsigned outSize) const;
  // Writes the stored sizes and digests as validation data.
  [[nodiscard]] virtual bool outputToXML(const std::string& path) const;

  ValidatorType getValidatorType() const { return type_; }
  const std::string& getAlgorithm() const { return algorithm_; }
  // Segment index (from 0) to digest text, as read or computed.
  const std::map<unsigned, std::string>& getSegmentSignatures() const { return signatures_; }

 protected:
  ValidatorBase(ValidatorType type, std::string algorithm);

  // Digests the next `length` bytes read from the open file `fd` into
  // lower-case hexadecimal text. False when the file ends early or cannot be
  // read or digested.
  [[nodiscard]] virtual bool digestFromFile(int fd, uint64_t length, std::string& digestText) = 0;

 private:
  // True when `digestText` is exactly the digest stored for `segmentIndex`;
  // warns as isSegmentValid does.
  bool matchesStored(const std::string& digestText, unsigned segmentIndex) const;

  uint32_t segmentSize_ = 0;
  uint32_t lastSegmentSize_ = 0;
  const ValidatorType type_;
  std::map<unsigned, std::string> signatures_;
  const std::string algorithm_;
};

}  // namespace oravo::PackageDownloadManager
