// sign-file --key <leaf.key> --chain <chain.pem> <path>...
// Writes the detached code signature of each file or bundle folder
// (platform/codesign/CodeSignature.h). Exit 0 when all were signed, 1 when
// one failed, 2 on bad usage.
#include "platform/codesign/CodeSignature.h"
#include "tools/SigningTool.h"

int main(int argc, char** argv) {
  return tools::RunSigningTool(argc, argv, "sign-file", "path", platform::CodeSignature::Sign);
}
