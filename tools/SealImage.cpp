// seal-image --key <leaf.key> --chain <chain.pem> <bundle>...
// Seals the image that holds each installer bundle folder (".../X.app"): writes
// the list of the image's files into the bundle as "Contents/ImageSeal" and its
// detached signature beside it (platform/imageseal/ImageSeal.h). The image is
// the folder that holds the bundle, so run it once everything the image is to
// hold is in place. Exit 0 when all were sealed, 1 when one failed, 2 on bad
// usage.
#include "platform/imageseal/ImageSeal.h"
#include "tools/SigningTool.h"

int main(int argc, char** argv) {
  return tools::RunSigningTool(argc, argv, "seal-image", "bundle", platform::ImageSeal::Seal);
}
