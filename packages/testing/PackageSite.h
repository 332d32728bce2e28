#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "download/testing/LocalDownloads.h"
#include "packages/AssetDownloadHandle.h"
#include "packages/ValidatorFactory.h"
#include "testing/TestFiles.h"

namespace testing_support {

// A package service on the local server: each package is its ZIP asset,
// its validation data and its manifest, served from the downloads folder.
class PackageSite {
 public:
  struct Package {
    std::string manifestUrl;
    std::string manifest;  // the manifest's text
    std::string zipPath;   // as served
  };
  struct Options {
    uint32_t segmentSize = 0x10000;
    // The asset's path in the manifest: its absolute URL when empty.
    std::string assetPath;
    bool extractAction = true;
    // The asset size the manifest claims; the file's when 0.
    uint64_t claimedSize = 0;
  };

  PackageSite() = default;
  explicit PackageSite(LocalServiceServer::Options server) : site_(std::move(server)) {}

  // Serves `zip` (an archive's bytes) as "<name>.zip" with its validation
  // data and manifest.
  Package Add(const std::string& name, const std::string& zip, const Options& options) {
    Package package;
    const std::string zipName = name + ".zip", validationName = name + "-validation.xml";
    const std::string zipUrl = site_.Add(zipName, zip);
    package.zipPath = site_.Served(zipName);
    auto validator = oravo::PackageDownloadManager::ValidatorFactory().createFromType("TYPE1");
    const std::string validation = site_.Served(validationName);
    EXPECT_TRUE(validator->createSignatureFile(package.zipPath, validation, options.segmentSize));
    const std::string assetPath = options.assetPath.empty() ? zipUrl : options.assetPath;
    const uint64_t size = options.claimedSize != 0 ? options.claimedSize : zip.size();
    package.manifest =
        "<manifest><version>1.2</version><asset_list><asset><asset_type>ZIP</asset_type>"
        "<sequence_no>1</sequence_no><asset_size>" +
        std::to_string(size) + "</asset_size><asset_path>" + assetPath +
        "</asset_path><validation_data>" + site_.Url(validationName) + "</validation_data>" +
        (options.extractAction ? "<actions><action><name>extract</name><type>1</type>"
                                 "<sequence_no>1</sequence_no></action></actions>"
                               : "") +
        "</asset></asset_list></manifest>";
    site_.Add(name + "-manifest.xml", package.manifest);
    package.manifestUrl = site_.Url(name + "-manifest.xml");
    return package;
  }

  LocalDownloads& site() { return site_; }
  std::string Folder(const std::string& name) const {
    const std::string path = site_.root().File(name);
    std::filesystem::create_directories(path);
    return path;
  }

 private:
  LocalDownloads site_;
};

// A workflow's end: the handle polled every 20 ms until its status ends
// it, for at most `bound`. False on time-out.
inline bool WaitForEnd(oravo::PackageDownloadManager::AssetDownloadHandle& handle,
                       oravo::PackageDownloadManager::PDMProgressStruct& progress,
                       std::chrono::seconds bound = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    (void)handle.getCurrentProgress(progress);
    if ((progress.status & (2 | 4 | 32 | 64 | 128)) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Every file, folder and link below `root`: relative path to "<kind>
// <mode> <content's SHA-256 or target>".
inline std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> tree;
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    const std::string path = it->path().string();
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) continue;
    std::string what = std::to_string(info.st_mode & 07777) + " ";
    if (S_ISLNK(info.st_mode)) {
      what = "link " + std::filesystem::read_symlink(path).string();
    } else if (S_ISDIR(info.st_mode)) {
      what = "folder " + what;
    } else {
      what = "file " + what + Sha256(ReadFile(path));
    }
    tree[it->path().lexically_relative(root).string()] = what;
  }
  return tree;
}

}  // namespace testing_support
