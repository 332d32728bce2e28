// The resume meta file reader against any bytes: the slot and headers
// parsers on their own, and the whole reader on the bytes as a file. A
// slot reads as a count only when it is exactly that count's text.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>

#include "download/TXPDFileManager.h"
#include "download/TXPDMetaInfo.h"
#include "download/fuzz/FuzzRoot.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  for (size_t length = 0; length <= TXPDFileManager::kSlotLength && length <= size; ++length) {
    const uint64_t count = TXPDFileManager::parseSlot(bytes.data(), length);
    if (count != 0)
      Require(TXPDFileManager::slotText(count) == bytes.substr(0, length),
              "a slot reads only as the text of its count");
  }

  std::map<std::string, std::string> headers;
  if (TXPDFileManager::parseHeaders(bytes, headers)) {
    // What was read writes back to a block that reads the same, unless a
    // name or value holds a marker (written unescaped by design).
    bool plain = true;
    for (const auto& [name, value] : headers)
      for (const char* marker : {"{|}", "@START@", "@END@", "</headers>", "<"})
        plain = plain && name.find(marker) == std::string::npos &&
                value.find(marker) == std::string::npos;
    std::map<std::string, std::string> again;
    if (plain) {
      Require(TXPDFileManager::parseHeaders(TXPDFileManager::headersBlock(headers), again) &&
                  again == headers,
              "a headers block reads back as written");
    }
  }

  const std::string path = FuzzRoot() + "/input.txpd";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  TXPDFileManager meta;
  if (!meta.open(path)) return 0;
  (void)meta.checkVersionHeader();
  std::map<std::string, std::string> read;
  if (meta.readHeaders(read)) (void)TXPDMetaInfo().matches(read);
  const uint64_t slots = size / TXPDFileManager::kSlotLength + 1;
  for (uint64_t i = 0; i < slots && i < 64; ++i) {
    uint64_t count = 0;
    Require(meta.readSegmentSlot(i, count), "an open meta file reads every slot");
  }
  meta.close();
  return 0;
}
