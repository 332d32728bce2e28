#pragma once

#include <string>
#include <vector>

// The machine identifiers the store's keys are derived from. Both sources are
// readable by every process of the machine, so the user's process and the
// elevated child derive the same keys.

// Length of a machine signature, without its terminating NUL.
constexpr int kMachineSignatureLength = 32;

// Appends the platform serial number (the machine id of "/etc/machine-id") to
// `list`; true when one was appended (logged at WARN under "OPM" otherwise).
bool utilGetHardDiskSerialNumber(std::vector<std::string>& list);

// The console user's name: the user whose folders hold the store, whether the
// process runs as that user or elevated on its behalf. False (logged) when
// there is none.
bool utilGetUserName(std::string& out);

// Fills the 33 bytes at `out` with the machine signature and its NUL, from
// the primary Ethernet address and the machine id. Always true.
bool GenerateMachineSignature(char* out);

// The parts of GenerateMachineSignature, apart so that fixed identifiers can
// be given.
//
// The machine id in the file at `path`, white space trimmed; false when the
// file cannot be read or holds no id.
bool ReadMachineIdText(const std::string& path, std::string& text);
// The primary Ethernet address among the interfaces in `netFolder` (laid out
// as /sys/class/net) as 12 lower-case hexadecimal digits: the first by name
// of the Ethernet interfaces backed by a device with a non-zero address, else
// the first by name of the other (virtual) ones; loopback never. False when
// there is none.
bool ReadPrimaryMACText(const std::string& netFolder, std::string& macText);
// Composes the signature into the 33 bytes at `out`: a fixed prefix, then 14
// Base64 characters of SignatureMD5 of the MAC text, then 14 of the serial
// text (its first 23 bytes). A missing part (null) is replaced by a fixed
// placeholder word; with both missing the signature is a second prefix and 28
// random decimal digits. Always true.
bool ComposeMachineSignature(const std::string* macText, const std::string* serialText, char* out);
