/*
 * Finds the console user by asking the user database in a fixed order: a name forced by
 * PlatformFacts, then SUDO_USER, then PKEXEC_UID, then the real uid. LookUp wraps the reentrant
 * getpw*_r calls with a growing buffer and copies the fields it needs into Account. Get and Name
 * turn the result of Find into their outputs.
 */
#include "foundation/utils/ConsoleUser.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <vector>

#include "platform/facts/PlatformFacts.h"

namespace KIVOUtils {
namespace {

// getpw*_r wants a caller's buffer; a huge group of aliases can need more
// than sysconf says, so grow on ERANGE up to a sane bound.
constexpr size_t kMaxPasswdBuffer = 1 << 20;

// Holds copies of the passwd fields, so they outlive the lookup's buffer.
struct Account {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

template <typename Lookup>
bool LookUp(Lookup lookup, Account& account) {
  // sysconf may answer -1 when there is no fixed size; the buffer then starts at 16384 bytes.
  const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
  while (true) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
    // Each ERANGE doubles the buffer. Once it reaches kMaxPasswdBuffer, a further ERANGE falls
    // through and fails the lookup.
    if (error == ERANGE && buffer.size() < kMaxPasswdBuffer) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // A zero error with no entry means the database does not know the user.
    if (error != 0 || found == nullptr) return false;
    // pw_name points into buffer, so it is copied into the std::string before buffer is freed.
    account = {found->pw_name, found->pw_uid, found->pw_gid};
    return true;
  }
}

bool ByName(const std::string& name, Account& account) {
  return LookUp(
      [&name](passwd* entry, char* buffer, size_t size, passwd** found) {
        return getpwnam_r(name.c_str(), entry, buffer, size, found);
      },
      account);
}

bool ById(uid_t uid, Account& account) {
  return LookUp([uid](passwd* entry, char* buffer, size_t size,
                      passwd** found) { return getpwuid_r(uid, entry, buffer, size, found); },
                account);
}

// PKEXEC_UID as a user id: decimal digits only.
bool ParseUid(const char* text, uid_t& uid) {
  if (text == nullptr || *text == '\0') return false;
  const char* end = text;
  while (*end != '\0') ++end;
  unsigned long value = 0;
  auto [next, error] = std::from_chars(text, end, value);
  // from_chars rejects a leading sign, so "-1" fails, and next != end rejects trailing text such
  // as "1x". The cast comparison rejects values that do not fit uid_t, such as 99999999999 with a
  // 32-bit uid_t.
  if (error != std::errc() || next != end || value != static_cast<uid_t>(value)) return false;
  uid = static_cast<uid_t>(value);
  return true;
}

bool Find(Account& account) {
  // A forced name decides alone: when the database does not know it, Find fails without trying the
  // other sources.
  if (const auto forced = platform::PlatformFacts::ForcedConsoleUser())
    return ByName(*forced, account);
  const char* sudoUser = std::getenv("SUDO_USER");
  // An empty or unknown SUDO_USER falls through to PKEXEC_UID, and that in turn to the real uid.
  if (sudoUser != nullptr && *sudoUser != '\0' && ByName(sudoUser, account)) return true;
  uid_t pkexecUid = 0;
  if (ParseUid(std::getenv("PKEXEC_UID"), pkexecUid) && ById(pkexecUid, account)) return true;
  return ById(getuid(), account);
}

}  // namespace

bool ConsoleUser::Get(std::string& name, uid_t& uid, gid_t& gid) {
  Account account;
  if (!Find(account)) return false;
  name = account.name;
  uid = account.uid;
  gid = account.gid;
  return true;
}

std::string ConsoleUser::Name() {
  Account account;
  // When Find fails, the effective uid's name is tried; the decimal uid is the last resort, so the
  // result is never empty.
  if ((Find(account) || ById(geteuid(), account)) && !account.name.empty()) return account.name;
  return std::to_string(geteuid());
}

}  // namespace KIVOUtils
