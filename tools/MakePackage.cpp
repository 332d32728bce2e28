// Makes a package the package service serves: its ZIP asset, the asset's
// validation data and its manifest.
//
//   make-package --folder DIR --name NAME --segment BYTES ENTRY=FILE...
//
// writes DIR/NAME.zip (each FILE as the entry ENTRY, deflated, with the
// file's mode), DIR/validation.xml (MD5 digests in segments of BYTES) and
// DIR/manifest.xml, whose asset is the ZIP by its path relative to the
// manifest and whose validation data is "{{base}}" + "/packages/" + the
// folder's last component + "/validation.xml" (the server puts its own
// address for "{{base}}"). Each file is written under a temporary name and
// renamed.
#include <sys/stat.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "packages/ValidatorFactory.h"

namespace {

// One ZIP entry: the entry name in the archive and the file on disk, split at the first '=' of an
// ENTRY=FILE argument.
struct Entry {
  std::string name;
  std::string file;
};

// Only bad() counts as failure, so reaching end-of-file after a full read still returns true.
bool ReadWhole(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

// Adds entries in command-line order and stops at the first that cannot be read or written. The
// archive is still closed, and the result is true only when every entry and the close succeeded.
bool WriteZip(const std::string& path, const std::vector<Entry>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) return false;
  bool written = true;
  for (const Entry& entry : entries) {
    std::string bytes;
    struct stat info {};
    if (!ReadWhole(entry.file, bytes) || stat(entry.file.c_str(), &info) != 0) {
      std::cerr << "make-package: cannot read " << entry.file << "\n";
      written = false;
      break;
    }
    zip_fileinfo fileInfo{};
    // The high 16 bits hold the Unix mode: the regular-file type plus the source's permission
    // bits. For example, 0755 gives (0100000 | 0755) << 16; bits above 0777, such as setuid, are
    // dropped.
    fileInfo.external_fa = static_cast<uLong>(S_IFREG | (info.st_mode & 0777)) << 16;
    // Version made by: the high byte 3 marks a Unix host, so extractors read the attributes above
    // as a Unix mode; the low byte 20 is spec version 2.0.
    constexpr uLong kMadeOnUnix = 3 << 8 | 20;
    // Negative window bits give raw deflate, as ZIP entries need. Zip64 is turned on for data of
    // 0xFFFFFFFF bytes or more. An empty file skips the write but still gets an entry opened and
    // closed.
    written =
        zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &fileInfo, nullptr, 0, nullptr, 0, nullptr,
                                Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, 8,
                                Z_DEFAULT_STRATEGY, nullptr, 0, kMadeOnUnix, 0,
                                bytes.size() >= 0xFFFFFFFFu ? 1 : 0) == ZIP_OK &&
        (bytes.empty() ||
         zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size())) == ZIP_OK) &&
        zipCloseFileInZip(zip) == ZIP_OK;
    if (!written) break;
  }
  return zipClose(zip, nullptr) == ZIP_OK && written;
}

// Writes "<path>.tmp" and renames it, so readers never see a half-written file; on failure the
// temporary file may remain.
bool WriteText(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  {
    // The inner scope closes the stream before the rename.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder, name;
  unsigned long segment = 0;
  std::vector<Entry> entries;
  // An option needs a following argument. For example, "--folder" given last falls through to the
  // '=' test, has no '=', and exits with 2.
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--folder" && i + 1 < argc) {
      folder = argv[++i];
    } else if (argument == "--name" && i + 1 < argc) {
      name = argv[++i];
    } else if (argument == "--segment" && i + 1 < argc) {
      // Text that is not a number gives 0, which the check below rejects.
      segment = std::strtoul(argv[++i], nullptr, 10);
    } else if (const size_t equals = argument.find('='); equals != std::string::npos) {
      entries.push_back({argument.substr(0, equals), argument.substr(equals + 1)});
    } else {
      std::cerr << "make-package: unexpected argument " << argument << "\n";
      return 2;
    }
  }
  // Exit 2 is for command-line errors, and exit 1 is for write failures.
  if (folder.empty() || name.empty() || segment == 0 || entries.empty()) {
    std::cerr << "usage: make-package --folder DIR --name NAME --segment BYTES ENTRY=FILE...\n";
    return 2;
  }
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const std::string zipPath = folder + "/" + name + ".zip";
  const std::string temporaryZip = zipPath + ".tmp";
  if (!WriteZip(temporaryZip, entries) || std::rename(temporaryZip.c_str(), zipPath.c_str()) != 0) {
    std::cerr << "make-package: cannot write " << zipPath << "\n";
    return 1;
  }
  // The digests are taken from the ZIP under its final name, after the rename above.
  auto validator = oravo::PackageDownloadManager::ValidatorFactory().createFromType("TYPE1");
  if (!validator || !validator->createSignatureFile(zipPath, folder + "/validation.xml",
                                                    static_cast<unsigned>(segment))) {
    std::cerr << "make-package: cannot write the validation data\n";
    return 1;
  }
  // The folder's last component names the package. For example, "--folder out/packages/QVLBS"
  // gives "{{base}}/packages/QVLBS/validation.xml".
  const std::string packageName = std::filesystem::path(folder).filename().string();
  const std::string manifest =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<manifest><version>1.0</version><asset_list>"
      "<asset><asset_type>ZIP</asset_type><sequence_no>1</sequence_no><asset_size>" +
      std::to_string(std::filesystem::file_size(zipPath, error)) + "</asset_size><asset_path>" +
      name + ".zip</asset_path><validation_data>{{base}}/packages/" + packageName +
      "/validation.xml</validation_data><actions><action><name>extract</name><type>1</type>"
      "<sequence_no>1</sequence_no></action></actions></asset></asset_list></manifest>\n";
  // The manifest is written last, after both the ZIP and the validation data it names exist.
  if (!WriteText(folder + "/manifest.xml", manifest)) {
    std::cerr << "make-package: cannot write the manifest\n";
    return 1;
  }
  return 0;
}
