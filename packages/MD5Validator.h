#pragma once

#include <string>
#include <vector>

#include "packages/ValidatorBase.h"

namespace oravo::PackageDownloadManager {

// Validation data of algorithm "TYPE1": an MD5 digest per segment, written
// as 32 lower-case hexadecimal characters.
class MD5Validator : public ValidatorBase {
 public:
  static constexpr unsigned kDigestSize = 16;

  MD5Validator();

  bool getSignatureStringOfData(const unsigned char* data, unsigned size,
                                std::string& digestText) const override;
  bool getSignatureOfData(const unsigned char* data, unsigned size, unsigned char* digest,
                          unsigned long* digestSize) const override;

 protected:
  bool digestFromFile(int fd, uint64_t length, std::string& digestText) override;

 private:
  // Whole-file reads go through it (one whole-file operation at a time).
  std::vector<unsigned char> readBuffer_;
};

}  // namespace oravo::PackageDownloadManager
