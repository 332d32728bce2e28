#pragma once

#include <string>
#include <vector>

namespace setup_tool {

// The setup tool's exit codes.
enum ExitCode : int {
  kInstalled = 0,
  kBadArguments = 1,   // not exactly "--install=1" and "--driverXML=<absolute path>"
  kBadDriver = 2,      // the driver description is unreadable, not XML or incomplete
  kBadPayload = 3,     // the payload is missing or holds a link or a special file
  kInstallFailed = 4,  // the copy or its rename into place failed
};

// A product's driver description, "<DriverInfo>" in the products folder of
// a local package copy:
//   <DriverInfo>
//     <ProductInfo>
//       <SAPCode>QSKT</SAPCode>           letters and digits
//       <Version>2.1.0</Version>          digits and dots
//       <InstallDir>Quorvane Sketch</InstallDir>   one folder name
//     </ProductInfo>
//     <Payload>QSKT</Payload>   the folder beside the description to install
//   </DriverInfo>
struct Driver {
  std::string sapCode;
  std::string version;
  std::string installDir;
  std::string payload;  // an absolute path
};

// Installs the product a driver description names: its payload folder is
// copied into "/Applications/<InstallDir>" below the root, through a staging
// folder beside it that is renamed into place, replacing an earlier copy
// whole. The tool runs as root on files a user may have made, so the payload
// is read one level at a time through descriptors: a link or a special file
// anywhere in it fails the installation before anything is in place, and
// copied files keep only their owner's and read/execute permission bits.
class ProductSetup {
 public:
  // The tool's whole run for its arguments (without the program name);
  // `message` says what failed.
  static int Run(const std::vector<std::string>& arguments, std::string& message);

  // The driver description at `path`; kInstalled or kBadDriver.
  static int ReadDriver(const std::string& path, Driver& driver, std::string& message);
  static int Install(const Driver& driver, std::string& message);
};

}  // namespace setup_tool
