#pragma once

#include <string>
#include <vector>

namespace platform {

// Detached code signatures, verified against a trusted root certificate only
// (never the system's certificate store).
//
// Where the signature lies: for a file F, in "F.sig" beside it; for a folder
// (a bundle such as "X.app"), in "X.app/Contents/_CodeSignature/CodeSignature".
// A signature file is never read through a link in its last part.
//
// What is signed, the sealed digest: for a file, the SHA-256 of its bytes; for
// a folder, the SHA-256 of its manifest, which has one record per regular file
// and symbolic link below the folder, except the signature file itself, in
// byte order of the relative paths:
//   "file " <relative path> NUL <hex SHA-256 of the contents> "\n"
//   "link " <relative path> NUL <hex SHA-256 of the link's target text> "\n"
// Any other kind of entry (device, socket, pipe) makes a folder unsealable.
//
// The signature file is PEM text: the signer's chain as "CERTIFICATE" blocks,
// leaf first, then one "CODE SIGNATURE" block holding the RSA signature
// (PKCS#1 v1.5, SHA-256) over the sealed digest. For a file this is the same
// signature as `openssl dgst -sha256 -sign leaf.key F`.
class CodeSignature {
 public:
  enum class Status {
    kValid,
    kUnreadable,  // the signed file or folder cannot be read
    kNotSigned,   // there is no signature file
    kMalformed,   // the signature file is unreadable, too large or not in the format
    kUntrusted,   // the chain does not lead to the trusted root, or is not for code signing
    kModified,    // the signature does not match the current contents
  };

  struct Verification {
    Status status = Status::kNotSigned;
    // Why it failed, one line in the words of the codesign tool; empty when valid.
    std::string reason;
    // When valid: the subject common names of the verified chain, leaf first,
    // ending with the trusted root.
    std::vector<std::string> authorities;
    // When valid: the leaf's organizational unit; empty when it has none.
    std::string teamIdentifier;

    bool valid() const { return status == Status::kValid; }
  };

  // Where the signature of `path` lies (see above); a path that does not
  // exist is taken as a file.
  static std::string SignaturePath(const std::string& path);

  // Signs `path` with the RSA key `keyPem` (unencrypted PEM) whose certificate
  // leads `chainPem` (PEM certificates, leaf first), replacing any earlier
  // signature. False, with `error` set, when the key or chain is unusable, the
  // key is not the leaf's, or the contents or signature file fail to read or
  // write; an earlier signature file is then left as it was.
  [[nodiscard]] static bool Sign(const std::string& path, const std::string& keyPem,
                                 const std::string& chainPem, std::string& error);

  // Checks the signature of `path` against the certificates of
  // `trustedRootPem` as the only trust anchors.
  static Verification Verify(const std::string& path, const std::string& trustedRootPem);

  // Checks the signature in `signaturePath` over the bytes of the regular
  // file open as `fd` (read from its start, the offset left as it was), so
  // that what was verified is that file whatever later happens to its path.
  static Verification VerifyDescriptor(int fd, const std::string& signaturePath,
                                       const std::string& trustedRootPem);
};

}  // namespace platform
