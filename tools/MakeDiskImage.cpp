// Makes a disk image of a folder, optionally carrying launch data:
//   make-disk-image <source-folder> <image-file>
//                   [--plist <file.plist> | --product-details <base64> | --product-details @<file>]
// --plist stores that file's text as the image's property list; --product-details
// stores a list whose "ProductDetails" string is the Base64 text given, or the
// Base64 of the named file's bytes. Without either the list is an empty dict.
// Exit status: 0 made, 1 failed, 64 bad command line.
#include <openssl/evp.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/utils/FileContent.h"
#include "foundation/utils/XmlText.h"
#include "platform/diskimage/DiskImage.h"

namespace {

constexpr int kUsageError = 64;
constexpr char kPlistHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
constexpr char kPlistTail[] = "</plist>\n";

int Usage(const std::string& problem) {
  std::fprintf(stderr,
               "make-disk-image: %s\n"
               "usage: make-disk-image <source-folder> <image-file>\n"
               "           [--plist <file.plist> | --product-details <base64> |"
               " --product-details @<file>]\n",
               problem.c_str());
  return kUsageError;
}

std::string Base64(const std::string& bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  text.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return text;
}

// The property list for `productDetails` ("@<file>" or Base64 text); false
// when the file cannot be read.
bool ProductDetailsPlist(const std::string& productDetails, std::string& plist) {
  std::string value = productDetails;
  if (!value.empty() && value[0] == '@') {
    std::string bytes, error;
    if (!KIVOUtils::ReadFileContent(value.substr(1), platform::DiskImage::kMaxPlistLength / 2,
                                    bytes, error))
      return false;
    value = Base64(bytes);
  }
  plist = std::string(kPlistHead) + "<dict>\n\t<key>ProductDetails</key>\n\t<string>" +
          XmlText::Escaped(value) + "</string>\n</dict>\n" + kPlistTail;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> operands;
  std::string plistFile, productDetails;
  bool hasPlist = false, hasDetails = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--plist" || argument == "--product-details") {
      if (++i == arguments.size()) return Usage(argument + " needs a value");
      (argument == "--plist" ? plistFile : productDetails) = arguments[i];
      (argument == "--plist" ? hasPlist : hasDetails) = true;
    } else if (argument.size() > 1 && argument[0] == '-') {
      return Usage("unknown option " + argument);
    } else {
      operands.push_back(argument);
    }
  }
  if (operands.size() != 2 || operands[0].empty() || operands[1].empty())
    return Usage("expected a source folder and an image file");
  if (hasPlist && hasDetails) return Usage("--plist and --product-details exclude each other");

  std::string plist = std::string(kPlistHead) + "<dict/>\n" + kPlistTail;
  std::string error;
  if (hasPlist &&
      !KIVOUtils::ReadFileContent(plistFile, platform::DiskImage::kMaxPlistLength, plist, error)) {
    std::fprintf(stderr, "make-disk-image: Failed to read %s\n", plistFile.c_str());
    return 1;
  }
  if (hasDetails && !ProductDetailsPlist(productDetails, plist)) {
    std::fprintf(stderr, "make-disk-image: Failed to read %s\n", productDetails.c_str() + 1);
    return 1;
  }
  if (!platform::DiskImage::Write(operands[0], plist, operands[1], error)) {
    std::fprintf(stderr, "make-disk-image: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
