/*
 * Reads the machine's identifiers: the id in /etc/machine-id and the MAC address of one chosen
 * Ethernet interface under /sys/class/net, both from small files read with a size cap and then
 * trimmed. The machine signature is a fixed prefix followed by the leading Base64 characters of
 * SignatureMD5 of each identifier. A placeholder word stands in for a missing identifier, and when
 * both are missing a second prefix with random digits is used instead. The file also gives the
 * console user name; failures answer false.
 */
#include "prefs/MachineIdentity.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>

#include "foundation/logging/Logger.h"
#include "foundation/utils/ConsoleUser.h"
#include "foundation/utils/StringUtils.h"
#include "prefs/FixedInput.h"
#include "prefs/SignatureMD5.h"

namespace {

namespace fs = std::filesystem;

constexpr char kComponent[] = "OPM";
constexpr char kMachineIdPath[] = "/etc/machine-id";
constexpr char kNetFolder[] = "/sys/class/net";
constexpr size_t kMaxIdentifierFile = 4096;
// The serial is cut to 23 bytes before it is digested.
constexpr size_t kMaxSerialBytes = 23;
constexpr size_t kDigestCharacters = 14;
constexpr int kRandomDigits = 28;
constexpr int kMacBytes = 6;
constexpr char kEthernetType[] = "1";  // ARPHRD_ETHER

std::string SignaturePrefix() {
  static const unsigned char kMasked[] = {0xF4, 0x94, 0x92, 0xCD};
  return UnmaskFixedInput(kMasked);
}

std::string RandomSignaturePrefix() {
  static const unsigned char kMasked[] = {0xF4, 0x94, 0x8D, 0xCC};
  return UnmaskFixedInput(kMasked);
}

std::string PlaceholderWord() {
  static const unsigned char kMasked[] = {0xF3, 0xA3, 0xB1, 0x8D, 0x76,
                                          0x44, 0x36, 0x1C, 0xE4, 0xD9};
  return UnmaskFixedInput(kMasked);
}

// find_last_not_of cannot fail here, because a non-blank character was found.
std::string Trimmed(const std::string& text) {
  const char* blanks = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The trimmed first kMaxIdentifierFile bytes of a small identifier file.
bool ReadSmallFile(const std::string& path, std::string& text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::string content(kMaxIdentifierFile, '\0');
  file.read(&content[0], static_cast<std::streamsize>(content.size()));
  // gcount is the number of bytes actually read, so a longer file is cut at the cap.
  content.resize(static_cast<size_t>(file.gcount()));
  text = Trimmed(content);
  return true;
}

// "xx:xx:xx:xx:xx:xx" as 12 lower-case digits; false for anything else or
// an all-zero address.
bool MACTextFromAddress(const std::string& address, std::string& macText) {
  unsigned int bytes[kMacBytes];
  char end = '\0';
  // A seventh conversion would mean a character after the last byte, so requiring exactly six
  // rejects trailing text; each group takes one or two digits of either case.
  if (std::sscanf(address.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &bytes[0], &bytes[1], &bytes[2],
                  &bytes[3], &bytes[4], &bytes[5], &end) != kMacBytes) {
    return false;
  }
  if (std::all_of(bytes, bytes + kMacBytes, [](unsigned int b) { return b == 0; })) return false;
  char text[2 * kMacBytes + 1];
  // Writes two lower-case digits per byte, so 0x0A gives "0a".
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2],
                bytes[3], bytes[4], bytes[5]);
  macText = text;
  return true;
}

// The first `count` characters of the Base64 text of SignatureMD5(text).
std::string DigestPart(const std::string& text, size_t count) {
  const auto digest = SignatureMD5(text);
  std::string base64;
  if (!StringUtils::EncodeDataInBase64(reinterpret_cast<const char*>(digest.data()),
                                       static_cast<int>(digest.size()), base64)) {
    // On an encoding failure, `count` 'A's keep the signature's length unchanged.
    return std::string(count, 'A');
  }
  return base64.substr(0, count);
}

std::string RandomDigits(int count) {
  std::mt19937 generator(static_cast<std::mt19937::result_type>(std::time(nullptr)));
  std::string digits;
  unsigned long value = 0;
  while (static_cast<int>(digits.size()) < count) {
    while (value < 1) value = generator();
    digits.push_back(static_cast<char>('0' + value % 10));
    value /= 10;
  }
  return digits;
}

}  // namespace

bool ReadMachineIdText(const std::string& path, std::string& text) {
  std::string id;
  // A file holding only blanks counts as missing.
  if (!ReadSmallFile(path, id) || id.empty()) return false;
  text = id;
  return true;
}

bool ReadPrimaryMACText(const std::string& netFolder, std::string& macText) {
  std::error_code error;
  // The error_code form reports a missing folder instead of throwing.
  fs::directory_iterator entries(netFolder, error);
  if (error) return false;
  std::string bestName, bestText;
  bool bestIsDevice = false;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    std::string type, address, text;
    // Skips loopback, types other than Ethernet, and unreadable, malformed or all-zero addresses.
    if (name == "lo" || !ReadSmallFile(entry.path().string() + "/type", type) ||
        type != kEthernetType || !ReadSmallFile(entry.path().string() + "/address", address) ||
        !MACTextFromAddress(address, text)) {
      continue;
    }
    const bool isDevice = fs::exists(entry.path() / "device", error);
    // Ranks interfaces regardless of directory order: one with a device entry beats one without,
    // and otherwise the smaller name wins. For example, eth1 with a device beats br0 without one,
    // and enp0s3 beats enp0s8 when both have one.
    const bool better = bestText.empty() || (isDevice && !bestIsDevice) ||
                        (isDevice == bestIsDevice && name < bestName);
    if (better) {
      bestName = name;
      bestText = text;
      bestIsDevice = isDevice;
    }
  }
  if (bestText.empty()) return false;
  macText = bestText;
  return true;
}

bool ComposeMachineSignature(const std::string* macText, const std::string* serialText, char* out) {
  // Zero-filled first, so a shorter signature stays NUL-terminated and the last byte is always
  // NUL.
  std::memset(out, 0, kMachineSignatureLength + 1);
  std::string signature;
  // The random form is used only when both identifiers are missing; a single missing one takes the
  // placeholder word.
  if (macText == nullptr && serialText == nullptr) {
    signature = RandomSignaturePrefix() + RandomDigits(kRandomDigits);
  } else {
    const std::string mac = macText != nullptr ? *macText : PlaceholderWord();
    const std::string serial =
        serialText != nullptr ? serialText->substr(0, kMaxSerialBytes) : PlaceholderWord();
    // The 4-character prefix and the two 14-character parts make 32 characters, as do the random
    // form's prefix and its 28 digits.
    signature = SignaturePrefix() + DigestPart(mac, kDigestCharacters) +
                DigestPart(serial, kDigestCharacters);
  }
  std::memcpy(out, signature.data(), std::min<size_t>(signature.size(), kMachineSignatureLength));
  return true;
}

bool GenerateMachineSignature(char* out) {
  std::string mac, serial;
  const bool hasMac = ReadPrimaryMACText(kNetFolder, mac);
  const bool hasSerial = ReadMachineIdText(kMachineIdPath, serial);
  return ComposeMachineSignature(hasMac ? &mac : nullptr, hasSerial ? &serial : nullptr, out);
}

bool utilGetHardDiskSerialNumber(std::vector<std::string>& list) {
  std::string serial;
  if (!ReadMachineIdText(kMachineIdPath, serial)) {
    Logger::getInstance()->logWarn(kComponent, "failed in getting machine id from %s",
                                   kMachineIdPath);
    return false;
  }
  // Appends, so any entries already in the list are kept.
  list.push_back(serial);
  return true;
}

bool utilGetUserName(std::string& out) {
  const std::string name = KIVOUtils::ConsoleUser::Name();
  if (name.empty()) {
    Logger::getInstance()->logWarn(kComponent, "failed in getting logon user name");
    return false;
  }
  out = name;
  return true;
}
