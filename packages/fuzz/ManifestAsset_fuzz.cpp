// The manifest's readers against any text: an asset element, an action
// element and an asset URL. What is made holds what the readers promise.
#include <cstddef>
#include <cstdint>
#include <string>

#include "download/fuzz/FuzzRoot.h"
#include "packages/ActionFactory.h"
#include "packages/AssetFactory.h"
#include "packages/HttpsUpgrade.h"

using oravo::PackageDownloadManager::ActionFactory;
using oravo::PackageDownloadManager::AssetFactory;
using oravo::PackageDownloadManager::HttpsUpgrade;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  // The asset's actions are checked only when the whole asset element was accepted.
  if (const auto asset = AssetFactory().create(text, "https://cdn.example/")) {
    Require(asset->getSequenceNumber() > 0, "an asset has a sequence number");
    Require(asset->getAssetSize() > 0, "an asset has a size");
    for (const auto& [number, action] : asset->getActions())
      Require(number > 0 && number == action->getSequenceNumber(),
              "an action is kept under its own sequence number");
  }
  if (const auto action = ActionFactory().create(text))
    Require(action->getSequenceNumber() > 0, "an action has a sequence number");

  const std::string upgraded = HttpsUpgrade::Apply(text);
  if (upgraded != text) {
    Require(text.rfind("http://", 0) == 0 && text.find("https") == std::string::npos,
            "only plain URLs are upgraded");
    Require(upgraded.rfind("https://", 0) == 0, "an upgraded URL is secure");
    const size_t pathAt = text.find_first_of("/?#", 7);
    // size - pathAt is the tail's length, and the upgraded text must end with exactly that tail.
    if (pathAt != std::string::npos)
      Require(upgraded.size() >= size - pathAt &&
                  upgraded.compare(upgraded.size() - (size - pathAt), std::string::npos, text,
                                   pathAt, std::string::npos) == 0,
              "an upgrade keeps the path, query and fragment");
  }
  return 0;
}
