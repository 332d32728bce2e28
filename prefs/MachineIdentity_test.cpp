/*
 * Tests the machine identity helpers against fixtures under a temporary root: a fake
 * /sys/class/net folder for the MAC choice, a machine-id file, fixed identifiers for a golden
 * signature, and the live machine for its shape. A signature is a 4-character prefix, 14
 * characters from the MAC and 14 from the serial (4 + 14 + 14 = 32), which is where the offsets 4
 * and 18 below come from.
 */
#include "prefs/MachineIdentity.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "prefs/PrefsTestSupport.h"
#include "testing/ScopedEnv.h"
#include "testing/TempRoot.h"

namespace {

namespace fs = std::filesystem;

// One fake interface: type and address are written to files of those names, and device decides
// whether a device subfolder exists, which is what marks the interface as device-backed rather
// than virtual.
struct Interface {
  const char* name;
  const char* type;
  const char* address;
  bool device;
};

// A folder laid out as /sys/class/net with the given interfaces.
std::string MakeNetFolder(const testing_support::TempRoot& root,
                          std::initializer_list<Interface> interfaces) {
  const std::string folder = root.Under("net");
  fs::create_directories(folder);
  for (const auto& interface : interfaces) {
    const std::string path = folder + "/" + interface.name;
    fs::create_directories(path);
    // Each value ends in a newline as sysfs files do, so the expected texts show the reader trims
    // it.
    prefs_testing::WriteBytes(path + "/type", std::string(interface.type) + "\n");
    prefs_testing::WriteBytes(path + "/address", std::string(interface.address) + "\n");
    if (interface.device) fs::create_directories(path + "/device");
  }
  return folder;
}

// Composes into a 33-byte buffer and checks the NUL sits at index 32, so the answered string is
// exactly 32 characters.
std::string Signature(const std::string* mac, const std::string* serial) {
  char out[kMachineSignatureLength + 1];
  EXPECT_TRUE(ComposeMachineSignature(mac, serial, out));
  EXPECT_EQ(out[kMachineSignatureLength], '\0');
  return out;
}

bool IsBase64(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
}

TEST(MachineIdentityTest, PrimaryMACAddress) {
  struct Case {
    const char* name;
    std::initializer_list<Interface> interfaces;
    bool found;
    std::string expected;
  };
  // In the first case wlan0 wins though it sorts last, being the only device-backed Ethernet
  // entry, and its upper-case address comes back lower-case without colons; the second shows eth0
  // beating eth1 by name whatever the listing order.
  const Case cases[] = {
      {"device-backed interface before virtual ones",
       {{"docker0", "1", "02:42:ac:11:00:02", false},
        {"lo", "772", "00:00:00:00:00:00", false},
        {"wlan0", "1", "3C:A9:F4:00:10:20", true}},
       true,
       "3ca9f4001020"},
      {"first by name among equals",
       {{"eth1", "1", "00:00:00:00:00:02", true}, {"eth0", "1", "00:00:00:00:00:01", true}},
       true,
       "000000000001"},
      {"virtual interface when nothing else",
       {{"veth9", "1", "0e:12:11:2a:6b:e7", false}},
       true,
       "0e12112a6be7"},
      {"zero, malformed and non-Ethernet addresses skipped",
       {{"eth0", "1", "00:00:00:00:00:00", true},
        {"eth1", "1", "zz:00:00:00:00:01", true},
        {"ib0", "32", "80:00:00:48:fe:80:00:00:00:00:00:00", true}},
       false,
       "untouched"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempRoot root;
    // The sentinel shows a failed search leaves the output untouched.
    std::string mac = "untouched";
    EXPECT_EQ(ReadPrimaryMACText(MakeNetFolder(root, c.interfaces), mac), c.found);
    EXPECT_EQ(mac, c.expected);
  }
}

TEST(MachineIdentityTest, MachineIdText) {
  testing_support::TempRoot root;
  const std::string path = root.Under("machine-id");
  std::string text = "untouched";
  EXPECT_FALSE(ReadMachineIdText(path, text));
  prefs_testing::WriteBytes(path, " \n");
  // A file of only white space counts as no id and also leaves text untouched.
  EXPECT_FALSE(ReadMachineIdText(path, text));
  EXPECT_EQ(text, "untouched");
  prefs_testing::WriteBytes(path, "3d1219c7c4c5404aaa1f6d2a48adfda4\n");
  ASSERT_TRUE(ReadMachineIdText(path, text));
  EXPECT_EQ(text, "3d1219c7c4c5404aaa1f6d2a48adfda4");
}

// Golden signature from fixed identifiers: the prefix, then 14 Base64
// characters of the digest of each identifier (the serial cut to 23 bytes).
TEST(MachineIdentityTest, SignatureFromFixedIdentifiers) {
  const std::string mac = "02fc00000001";
  const std::string serial = "3d1219c7c4c5404aaa1f6d2a48adfda4";
  EXPECT_EQ(Signature(&mac, &serial), "QVM1vWAh1ypgpsGm3Ac+qOK4c9DyWZWR");
  // Only the first 23 bytes of the serial feed the digest, so cutting it there changes nothing.
  const std::string cut = serial.substr(0, 23);
  EXPECT_EQ(Signature(&mac, &cut), Signature(&mac, &serial));
}

TEST(MachineIdentityTest, MissingPartsAreReplaced) {
  const std::string mac = "02fc00000001";
  const std::string serial = "3d1219c7c4c5404aaa1f6d2a48adfda4";
  const std::string full = Signature(&mac, &serial);
  const std::string noMac = Signature(nullptr, &serial);
  const std::string noSerial = Signature(&mac, nullptr);
  // Without the MAC only characters 4 to 17 differ: the placeholder changes the MAC part while the
  // serial part from 18 on matches.
  EXPECT_EQ(noMac.substr(18), full.substr(18));
  EXPECT_NE(noMac.substr(4, 14), full.substr(4, 14));
  // Without the serial, the prefix and MAC part (characters 0 to 17) stay the same.
  EXPECT_EQ(noSerial.substr(0, 18), full.substr(0, 18));
  EXPECT_EQ(noMac, Signature(nullptr, &serial));  // the placeholder is fixed

  const std::string random = Signature(nullptr, nullptr);
  ASSERT_EQ(random.size(), 32u);
  // With both parts missing a different prefix is used and the other 28 characters are decimal
  // digits.
  EXPECT_NE(random.substr(0, 4), full.substr(0, 4));
  for (char c : random.substr(4)) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)));
}

TEST(MachineIdentityTest, ThisMachinesSignatureIsWellFormed) {
  char out[kMachineSignatureLength + 1];
  ASSERT_TRUE(GenerateMachineSignature(out));
  const std::string signature = out;
  ASSERT_EQ(signature.size(), 32u);
  // Only characters after the 4-character prefix are checked against the Base64 alphabet.
  for (char c : signature.substr(4)) EXPECT_TRUE(IsBase64(c)) << signature;
}

TEST(MachineIdentityTest, UserNameIsTheConsoleUsers) {
  // With SUDO_USER set, as under an elevated run, the name answered is that variable's value.
  testing_support::ScopedEnv sudoUser("SUDO_USER", "daemon");
  std::string name;
  ASSERT_TRUE(utilGetUserName(name));
  EXPECT_EQ(name, "daemon");
}

}  // namespace
