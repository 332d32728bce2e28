/*
 * Signs and verifies detached code signatures with OpenSSL, over either a file's bytes or a
 * folder's manifest. Signing reads the key and chain, computes the sealed digest, signs it with
 * RSA, formats the PEM signature file and replaces the old one atomically. Verification reads the
 * signature file within a size bound and parses its PEM blocks. It checks the chain against only
 * the given roots, requires a code-signing leaf, and only then hashes the contents through a
 * callback and compares the signature. Each public entry point clears the OpenSSL error queue on
 * return, so no stale errors reach later calls that inspect the queue.
 */
#include "platform/codesign/CodeSignature.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>
#include <utility>

namespace platform {
namespace {

namespace fs = std::filesystem;
using Status = CodeSignature::Status;
using Verification = CodeSignature::Verification;

// A signature file is a few kilobytes; anything past this is not one.
constexpr size_t kMaxSignatureFileSize = 256 * 1024;
// Upper bound on certificates in a chain: ReadCertificates fails when the ninth arrives, and
// AddBlock refuses a ninth block.
constexpr size_t kMaxCertificates = 8;
// The signature of a 16384-bit RSA key.
constexpr long kMaxSignatureSize = 2048;
// Entries walked in one folder, so a runaway tree cannot hold verification.
constexpr size_t kMaxFolderEntries = 100000;
// PEM block name written by FormatSignatureFile, and the only non-certificate block AddBlock
// accepts.
constexpr char kSignatureBlock[] = "CODE SIGNATURE";
// Relative path of a folder's signature; SignaturePath appends it, and SealFolder skips exactly
// this path so the signature is not part of its own manifest.
constexpr char kFolderSignature[] = "Contents/_CodeSignature/CodeSignature";
// Reason texts returned in Verification when a signature file is absent or the signature does not
// match.
constexpr char kNotSigned[] = "code object is not signed at all";
constexpr char kModified[] = "invalid signature (code or signature have been modified)";

// A single deleter with one overload per OpenSSL type, so each Owned<T> calls the matching free
// function.
struct OpenSslFree {
  void operator()(BIO* p) const { BIO_free_all(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  void operator()(X509_STORE* p) const { X509_STORE_free(p); }
  void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
  // Frees the stack only; its certificates belong to a Certificates vector.
  void operator()(STACK_OF(X509) * p) const { sk_X509_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, OpenSslFree>;

using Digest = std::array<unsigned char, 32>;
using Certificates = std::vector<Owned<X509>>;

// Parsed signature file; the certificates are owned here, and the raw signature bytes are kept as
// a string.
struct SignatureFile {
  Certificates chain;  // leaf first
  std::string signature;
};

// Turns an errno value into its message text through the generic category.
std::string ErrnoText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Never asks for a pass phrase, so encrypted keys are refused, not prompted for.
int NoPassphrase(char*, int, int, void*) { return 0; }

// Returns null for text longer than INT_MAX, because the BIO length is passed as an int.
Owned<BIO> MemoryReader(const std::string& text) {
  if (text.size() > INT_MAX) return nullptr;
  return Owned<BIO>(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// True when the last PEM read stopped because no further block starts, not
// because a block was damaged. Clears the error queue.
bool PemEndedCleanly() {
  // The last error is captured before the queue is cleared, because clearing discards it.
  const unsigned long last = ERR_peek_last_error();
  ERR_clear_error();
  return ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
}

// The certificates of `pem` in order; false when there is none, too many, or a damaged one.
bool ReadCertificates(const std::string& pem, Certificates& certificates) {
  Owned<BIO> bio = MemoryReader(pem);
  if (!bio) return false;
  // Each certificate is owned as soon as it is read, so the early return below still frees
  // everything read so far.
  while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, NoPassphrase, nullptr)) {
    certificates.emplace_back(certificate);
    // With the limit of 8, reading a ninth certificate gives size 9 > 8, and the function fails.
    if (certificates.size() > kMaxCertificates) return false;
  }
  // A damaged block also ends the loop, but with a different error than a missing start line, so
  // the result is false even when some certificates were read.
  return PemEndedCleanly() && !certificates.empty();
}

// Reads a regular file of at most `maxSize` bytes, never through a link in
// its last part; 0 or the errno (EFBIG when larger).
int ReadBounded(const std::string& path, size_t maxSize, std::string& text) {
  // O_NOFOLLOW makes a link in the last part fail to open. O_NONBLOCK stops a FIFO from blocking
  // the open, and the S_ISREG check below then rejects it with EINVAL.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat info;
  int error = fstat(fd, &info) != 0 ? errno : 0;
  if (error == 0 && !S_ISREG(info.st_mode)) error = EINVAL;
  // The size is checked before reading, so a 300 KiB file against the 256 KiB limit gets EFBIG
  // without being read.
  if (error == 0 && static_cast<uint64_t>(info.st_size) > maxSize) error = EFBIG;
  char buffer[4096];
  while (error == 0) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count == 0) break;
    if (count < 0) {
      if (errno != EINTR) error = errno;
    } else if (text.size() + static_cast<size_t>(count) > maxSize) {
      error = EFBIG;  // grew while read
    } else {
      text.append(buffer, static_cast<size_t>(count));
    }
  }
  close(fd);
  return error;
}

Digest HashBytes(const std::string& bytes) {
  Digest digest{};
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), nullptr, EVP_sha256(), nullptr);
  return digest;
}

// Writes each byte as two lowercase hex digits, high nibble first: 0x3a becomes "3a", and a
// 32-byte digest becomes 64 characters.
std::string Hex(const Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0f];
  }
  return text;
}

// SHA-256 of the bytes of the regular file open as `fd`, read from its start
// whatever its offset; false with `error` otherwise.
bool HashDescriptor(int fd, Digest& digest, std::string& error) {
  struct stat info;
  // Setting the error here makes ok false, so nothing is read.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) error = "not a regular file or folder";
  Owned<EVP_MD_CTX> context(EVP_MD_CTX_new());
  bool ok = error.empty() && context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  std::vector<unsigned char> buffer(64 * 1024);
  off_t offset = 0;
  while (ok) {
    // pread with an explicit offset starts from byte 0 and leaves the descriptor's own offset
    // unchanged.
    const ssize_t count = pread(fd, buffer.data(), buffer.size(), offset);
    if (count == 0) break;
    // An interrupted read is retried at the same offset.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) error = ErrnoText(errno);
    // A read error or a failed update sets ok to false, which ends the loop. The offset change
    // that follows no longer matters.
    ok = count > 0 && EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(count));
    offset += count;
  }
  unsigned int length = 0;
  // The digest is accepted only when it finalises to exactly 32 bytes.
  ok = ok && EVP_DigestFinal_ex(context.get(), digest.data(), &length) && length == digest.size();
  // The generic message is used only when no more specific error was recorded.
  if (!ok && error.empty()) error = "cannot digest the contents";
  return ok;
}

// SHA-256 of a regular file's bytes; false with `error` otherwise.
bool HashFile(const std::string& path, Digest& digest, std::string& error) {
  // Unlike ReadBounded, this open follows links. O_NONBLOCK keeps a FIFO from blocking the open,
  // and HashDescriptor then rejects it as not regular.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = ErrnoText(errno);
    return false;
  }
  const bool hashed = HashDescriptor(fd, digest, error);
  close(fd);
  return hashed;
}

// The manifest record of one entry below a folder (see CodeSignature.h).
bool FolderRecord(const fs::path& path, fs::file_status status, const std::string& relative,
                  std::string& record, std::string& error) {
  Digest digest{};
  std::string kind;
  // `status` comes from symlink_status, so a link is recorded as a link and its target is never
  // opened. A target of "../lib" is hashed as those six bytes.
  if (fs::is_symlink(status)) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) {
      error = relative + ": " + ec.message();
      return false;
    }
    kind = "link ";
    digest = HashBytes(target.string());
  } else if (fs::is_regular_file(status)) {
    if (!HashFile(path.string(), digest, error)) {
      error = relative + ": " + error;
      return false;
    }
    kind = "file ";
  } else {
    error = relative + ": not a regular file, link or folder";
    return false;
  }
  // For example: "file Contents/Info.plist", a NUL byte, 64 hex digits and a newline. The NUL
  // separates the path from the hash.
  record = kind + relative + '\0' + Hex(digest) + "\n";
  return true;
}

// SHA-256 of the folder's manifest (see CodeSignature.h).
bool SealFolder(const fs::path& folder, Digest& digest, std::string& error) {
  std::vector<std::pair<std::string, std::string>> records;  // relative path, record
  std::error_code ec;
  size_t visited = 0;
  // Without follow_directory_symlink, a link to a folder is not descended into; it gets a "link"
  // record instead.
  fs::recursive_directory_iterator it(folder, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Folders count toward the limit too, so the 100001st entry of any kind fails the seal.
    if (++visited > kMaxFolderEntries) {
      error = "too many files";
      return false;
    }
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    const std::string relative = it->path().lexically_relative(folder).generic_string();
    // Folders produce no record of their own; only the files and links below them do.
    if (fs::is_directory(status) || relative == kFolderSignature) continue;
    std::string record;
    if (!FolderRecord(it->path(), status, relative, record, error)) return false;
    records.emplace_back(relative, std::move(record));
  }
  if (ec) {
    error = ec.message();
    return false;
  }
  // Relative paths are unique, so the sort orders by path alone, comparing bytes as char_traits
  // does.
  std::sort(records.begin(), records.end());
  std::string manifest;
  for (const auto& entry : records) manifest += entry.second;
  digest = HashBytes(manifest);
  return true;
}

// A folder is sealed by its manifest, and anything else as a file. A missing path reaches
// HashFile, which reports the open error.
bool SealedDigest(const std::string& path, Digest& digest, std::string& error) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return SealFolder(path, digest, error);
  return HashFile(path, digest, error);
}

// An RSA PKCS#1 v1.5 context over SHA-256 digests, for signing or verifying.
Owned<EVP_PKEY_CTX> RsaContext(EVP_PKEY* key, bool sign) {
  Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new(key, nullptr));
  if (!context) return nullptr;
  const int ready = sign ? EVP_PKEY_sign_init(context.get()) : EVP_PKEY_verify_init(context.get());
  // The digest is passed already computed; the context is told it is SHA-256 so the PKCS#1
  // DigestInfo matches.
  if (ready != 1 || EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) != 1)
    return nullptr;
  return context;
}

bool SignDigest(EVP_PKEY* key, const Digest& digest, std::string& signature) {
  Owned<EVP_PKEY_CTX> context = RsaContext(key, true);
  size_t length = 0;
  // Two calls: the first, with a null buffer, gets the maximum length. The second writes the
  // signature and updates `length` to the actual size.
  if (!context || EVP_PKEY_sign(context.get(), nullptr, &length, digest.data(), digest.size()) != 1)
    return false;
  std::vector<unsigned char> bytes(length);
  if (EVP_PKEY_sign(context.get(), bytes.data(), &length, digest.data(), digest.size()) != 1)
    return false;
  signature.assign(reinterpret_cast<const char*>(bytes.data()), length);
  return true;
}

// Only a return of 1 counts as a match; 0 or a negative error both give false.
bool SignatureMatches(EVP_PKEY* key, const std::string& signature, const Digest& digest) {
  Owned<EVP_PKEY_CTX> context = RsaContext(key, false);
  return context &&
         EVP_PKEY_verify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                         signature.size(), digest.data(), digest.size()) == 1;
}

// A null key is not RSA, which covers keys that failed to load.
bool IsRsaKey(const EVP_PKEY* key) { return key && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA; }

bool AddBlock(const char* name, const unsigned char* data, long length, SignatureFile& file,
              std::string& error) {
  if (std::strcmp(name, PEM_STRING_X509) == 0) {
    const unsigned char* cursor = data;
    Owned<X509> certificate(d2i_X509(nullptr, &cursor, length));
    // The cursor must end exactly at the block's end, so bytes trailing the DER certificate count
    // as damage.
    if (!certificate || cursor != data + length) error = "damaged certificate";
    if (file.chain.size() >= kMaxCertificates) error = "too many certificates";
    if (error.empty()) file.chain.push_back(std::move(certificate));
  } else if (std::strcmp(name, kSignatureBlock) == 0) {
    if (!file.signature.empty()) error = "more than one signature";
    // Accepts signatures of 1 to 2048 bytes; anything else is refused before it is copied.
    if (length <= 0 || length > kMaxSignatureSize) error = "bad signature size";
    if (error.empty()) file.signature.assign(reinterpret_cast<const char*>(data), length);
  } else {
    error = "unexpected block";
  }
  return error.empty();
}

bool ParseSignatureFile(const std::string& text, SignatureFile& file, std::string& error) {
  Owned<BIO> bio = MemoryReader(text);
  bool ok = bio != nullptr;
  while (ok) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    // Returns non-1 both at the end of input and on a damaged block; PemEndedCleanly below tells
    // the two apart.
    if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) break;
    ok = AddBlock(name, data, length, file, error);
    // The block buffers are freed on every pass, including the failing one, because AddBlock keeps
    // only decoded or copied data.
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  // Checked only when every block was accepted, so an error from AddBlock is not overwritten.
  if (ok && !PemEndedCleanly()) error = "damaged block";
  if (error.empty() && file.chain.empty()) error = "no certificate";
  if (error.empty() && file.signature.empty()) error = "no signature";
  return error.empty();
}

// Only a missing file means not signed. Any other read error, such as a link (ELOOP), a
// non-regular file or a size over the bound, counts as malformed.
Status ReadSignatureFile(const std::string& path, SignatureFile& file, std::string& reason) {
  std::string text;
  const int error = ReadBounded(path, kMaxSignatureFileSize, text);
  if (error == ENOENT) {
    reason = kNotSigned;
    return Status::kNotSigned;
  }
  if (error != 0) {
    reason = "cannot read the signature: " + ErrnoText(error);
    return Status::kMalformed;
  }
  std::string detail;
  if (!ParseSignatureFile(text, file, detail)) {
    reason = "signature is malformed: " + detail;
    return Status::kMalformed;
  }
  return Status::kValid;
}

// One entry of `name` in UTF-8, control characters replaced (names are
// printed one per line); empty when absent.
std::string NameEntry(const X509_NAME* name, int nid) {
  // Only the first entry with this NID is used.
  const int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return "";
  unsigned char* utf8 = nullptr;
  const int length =
      ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
  if (length < 0) return "";
  std::string text(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length));
  OPENSSL_free(utf8);
  // Only C0 control bytes and DEL are replaced: "A\nB" becomes "A?B". Bytes at or above 0x80 are
  // kept, so UTF-8 text survives.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return text;
}

// Verifies `chain` up to one of `roots` and nothing else; on success
// `authorities` holds the verified chain's common names, leaf to root.
bool VerifyChain(const Certificates& chain, const Certificates& roots,
                 std::vector<std::string>& authorities, std::string& error) {
  // The store receives only the given roots and no default paths, so the system certificates never
  // take part.
  Owned<X509_STORE> store(X509_STORE_new());
  Owned<STACK_OF(X509)> untrusted(sk_X509_new_null());
  Owned<X509_STORE_CTX> context(X509_STORE_CTX_new());
  bool ok = store && untrusted && context;
  for (size_t i = 0; ok && i < roots.size(); ++i)
    ok = X509_STORE_add_cert(store.get(), roots[i].get()) == 1;
  // Certificates after the leaf become untrusted intermediates. The leaf, which ParseSignatureFile
  // guarantees exists, is passed separately below.
  for (size_t i = 1; ok && i < chain.size(); ++i)
    ok = sk_X509_push(untrusted.get(), chain[i].get());
  if (!ok ||
      X509_STORE_CTX_init(context.get(), store.get(), chain.front().get(), untrusted.get()) != 1) {
    error = "cannot check the certificate chain";
    return false;
  }
  if (X509_verify_cert(context.get()) != 1) {
    error = std::string("certificate chain is not trusted (") +
            X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get())) + ")";
    return false;
  }
  // The verified chain is borrowed from the context and is not freed here.
  STACK_OF(X509)* verified = X509_STORE_CTX_get0_chain(context.get());
  for (int i = 0; i < sk_X509_num(verified); ++i)
    authorities.push_back(
        NameEntry(X509_get_subject_name(sk_X509_value(verified, i)), NID_commonName));
  return true;
}

// The key must also be RSA, because SignatureMatches verifies only with RSA padding.
bool IsCodeSigningLeaf(X509* leaf) {
  // The extended key usage must be present and name code signing; a key
  // usage, when present, must allow signatures.
  return (X509_get_extension_flags(leaf) & EXFLAG_XKUSAGE) != 0 &&
         (X509_get_extended_key_usage(leaf) & XKU_CODE_SIGN) != 0 &&
         (X509_get_key_usage(leaf) & KU_DIGITAL_SIGNATURE) != 0 && IsRsaKey(X509_get0_pubkey(leaf));
}

Verification Failure(Status status, std::string reason) {
  Verification result;
  result.status = status;
  result.reason = std::move(reason);
  return result;
}

// Checks the signature in `signaturePath` over the digest `seal` makes of
// the signed contents.
Verification VerifySealed(const std::string& signaturePath, const std::string& trustedRootPem,
                          const std::function<bool(Digest&, std::string&)>& seal) {
  SignatureFile file;
  std::string error;
  const Status read = ReadSignatureFile(signaturePath, file, error);
  // Passes on kNotSigned or kMalformed, with the reason set by ReadSignatureFile.
  if (read != Status::kValid) return Failure(read, error);
  Certificates roots;
  if (!ReadCertificates(trustedRootPem, roots))
    return Failure(Status::kUntrusted, "no usable trusted root certificate");
  Verification result;
  if (!VerifyChain(file.chain, roots, result.authorities, error))
    return Failure(Status::kUntrusted, error);
  X509* leaf = file.chain.front().get();
  if (!IsCodeSigningLeaf(leaf))
    return Failure(Status::kUntrusted, "certificate is not for code signing");
  Digest digest{};
  // The contents are read only after the chain and the leaf have passed, and a read failure is
  // reported as kUnreadable.
  if (!seal(digest, error)) return Failure(Status::kUnreadable, error);
  if (!SignatureMatches(X509_get0_pubkey(leaf), file.signature, digest))
    return Failure(Status::kModified, kModified);
  result.status = Status::kValid;
  // The team identifier is the leaf's organizational unit, converted by NameEntry.
  result.teamIdentifier = NameEntry(X509_get_subject_name(leaf), NID_organizationalUnitName);
  return result;
}

Verification VerifyPath(const std::string& path, const std::string& trustedRootPem) {
  struct stat info;
  // stat follows links; a missing path fails here as kUnreadable before any signature lookup.
  if (stat(path.c_str(), &info) != 0) return Failure(Status::kUnreadable, ErrnoText(errno));
  return VerifySealed(
      CodeSignature::SignaturePath(path), trustedRootPem,
      [&path](Digest& digest, std::string& error) { return SealedDigest(path, digest, error); });
}

// Builds the text ParseSignatureFile accepts: each certificate as a PEM block, then one signature
// block with an empty header.
bool FormatSignatureFile(const Certificates& chain, const std::string& signature,
                         std::string& text) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio) return false;
  for (const auto& certificate : chain)
    if (PEM_write_bio_X509(bio.get(), certificate.get()) != 1) return false;
  if (PEM_write_bio(bio.get(), kSignatureBlock, "",
                    reinterpret_cast<const unsigned char*>(signature.data()),
                    static_cast<long>(signature.size())) <= 0)
    return false;
  char* data = nullptr;
  // The memory pointer belongs to the BIO, so it is copied into `text` before the BIO is freed.
  const long length = BIO_get_mem_data(bio.get(), &data);
  if (length <= 0) return false;
  text.assign(data, static_cast<size_t>(length));
  return true;
}

// Writes `text` to a temporary file beside `path`, flushes it and renames it
// over `path`, so a reader sees the old signature or the new one.
bool WriteAtomically(const std::string& path, const std::string& text, std::string& error) {
  std::error_code ec;
  // An error here is not checked directly; it shows up as mkstemp's failure below.
  fs::create_directories(fs::path(path).parent_path(), ec);
  std::string temporary = path + ".XXXXXX";
  // mkstemp replaces the X's in place, which is why a writable buffer is passed.
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    error = "cannot create " + temporary + ": " + ErrnoText(errno);
    return false;
  }
  size_t written = 0;
  // mkstemp creates the file with mode 0600; 0644 lets other users read the signature.
  int failure = fchmod(fd, 0644) != 0 ? errno : 0;
  while (failure == 0 && written < text.size()) {
    const ssize_t count = write(fd, text.data() + written, text.size() - written);
    if (count < 0 && errno != EINTR) failure = errno;
    if (count > 0) written += static_cast<size_t>(count);
  }
  // fsync comes before rename, so the new name never points at contents not yet on disk.
  if (failure == 0 && fsync(fd) != 0) failure = errno;
  if (close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    // On any failure the temporary file is removed, and the file at `path` keeps its old contents.
    unlink(temporary.c_str());
    error = "cannot write " + path + ": " + ErrnoText(failure);
  }
  return failure == 0;
}

bool SignPath(const std::string& path, const std::string& keyPem, const std::string& chainPem,
              std::string& error) {
  Owned<BIO> keyReader = MemoryReader(keyPem);
  Owned<EVP_PKEY> key(keyReader
                          ? PEM_read_bio_PrivateKey(keyReader.get(), nullptr, NoPassphrase, nullptr)
                          : nullptr);
  // An encrypted key fails to load through NoPassphrase and gives null, so this check covers
  // unreadable, encrypted and non-RSA keys alike.
  if (!IsRsaKey(key.get())) {
    error = "the key is not an unencrypted RSA private key";
    return false;
  }
  Certificates chain;
  if (!ReadCertificates(chainPem, chain)) {
    error = "the chain is not 1 to 8 PEM certificates";
    return false;
  }
  // front() is safe here because ReadCertificates succeeds only with at least one certificate.
  if (X509_check_private_key(chain.front().get(), key.get()) != 1) {
    error = "the key does not belong to the chain's first certificate";
    return false;
  }
  Digest digest{};
  if (!SealedDigest(path, digest, error)) {
    error = "cannot read " + path + ": " + error;
    return false;
  }
  std::string signature;
  std::string text;
  if (!SignDigest(key.get(), digest, signature) || !FormatSignatureFile(chain, signature, text)) {
    error = "cannot make the signature";
    return false;
  }
  return WriteAtomically(CodeSignature::SignaturePath(path), text, error);
}

}  // namespace

// Trailing slashes are stripped, so "X.app/" gives "X.app/Contents/_CodeSignature/CodeSignature".
// A lone "/" is kept. Anything not a folder, or an error checking it, gives "<path>.sig".
std::string CodeSignature::SignaturePath(const std::string& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return path + ".sig";
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder + "/" + kFolderSignature;
}

bool CodeSignature::Sign(const std::string& path, const std::string& keyPem,
                         const std::string& chainPem, std::string& error) {
  const bool signedPath = SignPath(path, keyPem, chainPem, error);
  ERR_clear_error();
  return signedPath;
}

CodeSignature::Verification CodeSignature::Verify(const std::string& path,
                                                  const std::string& trustedRootPem) {
  Verification result = VerifyPath(path, trustedRootPem);
  ERR_clear_error();
  return result;
}

// The path is never reopened; the digest comes from `fd` through HashDescriptor, while the
// signature is read from `signaturePath`.
CodeSignature::Verification CodeSignature::VerifyDescriptor(int fd,
                                                            const std::string& signaturePath,
                                                            const std::string& trustedRootPem) {
  Verification result = VerifySealed(
      signaturePath, trustedRootPem,
      [fd](Digest& digest, std::string& error) { return HashDescriptor(fd, digest, error); });
  ERR_clear_error();
  return result;
}

}  // namespace platform
