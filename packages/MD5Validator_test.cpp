/*
 * Exercises MD5Validator and ValidatorFactory end to end: digests of reference inputs, hex
 * formatting, writing validation XML from a file and reading it back, per-segment and whole-file
 * checks, and the reader's refusals. SetUp points LoggerBridge at a RecordingLogger and TearDown
 * detaches it again, so tests can count the warnings each step logs. Every file a test writes
 * lives under its TempRoot.
 */
#include "packages/MD5Validator.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/utils/LoggerBridge.h"
#include "foundation/utils/testing/RecordingLogger.h"
#include "packages/ValidatorFactory.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

using oravo::PackageDownloadManager::MD5Validator;
using oravo::PackageDownloadManager::ValidatorBase;
using oravo::PackageDownloadManager::ValidatorFactory;
using testing_support::ReadFile;
using testing_support::TempRoot;
using testing_support::WriteFile;

// Views a string's bytes as the unsigned buffer the validator takes. The string must outlive the
// returned pointer.
const unsigned char* Bytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

class MD5ValidatorTest : public ::testing::Test {
 protected:
  void SetUp() override { LoggerBridge::GetInstance()->setLoggerInfo(&log_); }
  void TearDown() override { LoggerBridge::GetInstance()->setLoggerInfo(nullptr); }

  // Counts the recorded lines whose message contains the text as a substring, so a prefix also
  // matches longer messages that carry a path or a value.
  int Warnings(const std::string& text) const {
    int found = 0;
    for (const auto& line : log_.Lines())
      found += line.message.find(text) != std::string::npos ? 1 : 0;
    return found;
  }

  TempRoot root_;
  testing_support::RecordingLogger log_;
};

TEST_F(MD5ValidatorTest, DigestsTheReferenceVectors) {
  // RFC 1321, appendix A.5.
  struct Case {
    const char* data;
    const char* digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  const MD5Validator validator;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    const std::string data = c.data;
    std::string digest;
    // Each vector is checked twice: once as hex text and once as a raw digest whose reported
    // length is 16.
    ASSERT_TRUE(validator.getSignatureStringOfData(Bytes(data), data.size(), digest));
    EXPECT_EQ(digest, c.digest);
    unsigned char raw[16];
    unsigned long size = 0;
    ASSERT_TRUE(validator.getSignatureOfData(Bytes(data), data.size(), raw, &size));
    EXPECT_EQ(size, 16u);
  }
  EXPECT_EQ(validator.getAlgorithm(), "TYPE1");
  EXPECT_EQ(validator.getValidatorType(), oravo::PackageDownloadManager::VALIDATOR_TYPE_MD5);
}

TEST_F(MD5ValidatorTest, HexNeedsRoomForItsTerminator) {
  const MD5Validator validator;
  const std::string data = "\x01\xAB\xFF";
  char out[7];
  // Three bytes need six hex characters plus a terminator, so a 6-byte buffer is refused and a
  // 7-byte one receives "01abff".
  EXPECT_FALSE(validator.getHashValueInHex(Bytes(data), 3, out, 6));
  ASSERT_TRUE(validator.getHashValueInHex(Bytes(data), 3, out, 7));
  EXPECT_STREQ(out, "01abff");
}

// A 5-byte file in segments of 2: segments of 2, 2 and 1 bytes ("he", "ll",
// "o", whose digests md5sum gives).
TEST_F(MD5ValidatorTest, ValidationDataRoundTripsAndIsWrittenInItsFormat) {
  WriteFile(root_.Under("asset"), "hello");
  MD5Validator writer;
  // With segment size 2 the 5-byte file gives segmentCount 3, which is 5 / 2 rounded up, and
  // lastSegmentSize 1, which is 5 − 2 × 2.
  ASSERT_TRUE(writer.createSignatureFile(root_.Under("asset"), root_.Under("validation.xml"), 2));
  EXPECT_EQ(ReadFile(root_.Under("validation.xml")),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<validationInfo>\n"
            "  <segmentSize>2</segmentSize>\n"
            "  <version>1.0</version>\n"
            "  <algorithm>TYPE1</algorithm>\n"
            "  <segmentCount>3</segmentCount>\n"
            "  <lastSegmentSize>1</lastSegmentSize>\n"
            "  <segments>\n"
            "    <segment segmentNumber=\"1\">6f96cfdfe5ccc627cadf24b41725caa4</segment>\n"
            "    <segment segmentNumber=\"2\">5b54c0a045f179bcbbbc9abcb8b5cd4c</segment>\n"
            "    <segment segmentNumber=\"3\">d95679752134a2d9eb61dbd7b91c4bcc</segment>\n"
            "  </segments>\n"
            "</validationInfo>\n");
  const auto reader = ValidatorFactory().createFromPath(root_.Under("validation.xml"));
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->getSegmentSize(), 2u);
  // The reader derives size 5 from the XML alone: (3 − 1) × 2 + 1.
  EXPECT_EQ(reader->getFileSize(), 5u);
  // The digests the reader stores equal those the writer computed, in segment order.
  EXPECT_EQ(reader->getSegmentSignatures(), writer.getSegmentSignatures());
  EXPECT_TRUE(reader->isAssetValid(root_.Under("asset")));
}

// The data is five 64 KiB segments plus 123 bytes, six segments in all. Each round flips bit 0x20
// of one byte in segment `flipped`: at the middle of a full segment, or at offset 100 of the
// 123-byte last one. Only that segment may then fail.
TEST_F(MD5ValidatorTest, OneFlippedByteIsFoundInExactlyItsSegment) {
  constexpr unsigned kSegment = 64 * 1024;
  std::string data;
  // Filler that changes along the file. The resize trims it to exactly 5 × 65536 + 123 = 327803
  // bytes.
  for (size_t i = 0; data.size() < 5 * kSegment + 123; ++i) data += std::to_string(i * 7919);
  data.resize(5 * kSegment + 123);
  WriteFile(root_.Under("asset"), data);
  MD5Validator writer;
  ASSERT_TRUE(
      writer.createSignatureFile(root_.Under("asset"), root_.Under("validation.xml"), kSegment));
  const auto validator = ValidatorFactory().createFromPath(root_.Under("validation.xml"));
  ASSERT_NE(validator, nullptr);
  ASSERT_EQ(validator->getFileSize(), data.size());
  for (unsigned flipped = 0; flipped < 6; ++flipped) {
    SCOPED_TRACE(flipped);
    std::string damaged = data;
    damaged[flipped * kSegment + (flipped == 5 ? 100 : kSegment / 2)] ^= 0x20;
    WriteFile(root_.Under("damaged"), damaged);
    EXPECT_FALSE(validator->isAssetValid(root_.Under("damaged")));
    for (unsigned segment = 0; segment < 6; ++segment) {
      const size_t at = static_cast<size_t>(segment) * kSegment;
      // Full segments are 65536 bytes. The last one is the remainder: 327803 − 5 × 65536 = 123.
      const size_t size = std::min<size_t>(kSegment, damaged.size() - at);
      // The segment index is zero-based, so index 0 is checked against segmentNumber 1.
      EXPECT_EQ(validator->isSegmentValid(Bytes(damaged) + at, size, segment), segment != flipped)
          << "segment " << segment;
    }
  }
  // The untouched original still validates after all the damaged copies.
  EXPECT_TRUE(validator->isAssetValid(root_.Under("asset")));
}

// The rules of the reader, from its own list of cases.
TEST_F(MD5ValidatorTest, ReaderRules) {
  // The well-formed digests of "a" and "b" fill segments wherever a case tests structure rather
  // than data.
  const std::string a = "0cc175b9c0f1b6a831c399e269772661";  // "a"
  const std::string b = "92eb5ffee6ae2fec3ad71c777531578f";  // "b"
  const auto document = [](const std::string& sizes, const std::string& segments) {
    return "<validationInfo>" + sizes + "<algorithm>TYPE1</algorithm><segments>" + segments +
           "</segments></validationInfo>";
  };
  const auto segment = [](int number, const std::string& digest) {
    return "<segment segmentNumber=\"" + std::to_string(number) + "\">" + digest + "</segment>";
  };
  // A segment size and last segment size of 1 are the smallest sizes accepted, and a last segment
  // equal to the segment size is allowed.
  const std::string sizes11 = "<segmentSize>1</segmentSize><lastSegmentSize>1</lastSegmentSize>";
  struct Case {
    const char* name;
    std::string xml;
    const char* warning;  // nullptr: the validator is made
    uint64_t fileSize;
  };
  // The mismatch check counts every segment element, including repeated, unnumbered and
  // zero-numbered ones. The expected file sizes follow only the segments kept, times their sizes:
  // the repeated number keeps 2, so the size is 1 × 1 + 1 = 2, and the skipped case keeps 1, so
  // the size is 0 + 1 = 1.
  const Case cases[] = {
      {"last equals segment size",
       document(sizes11 + "<segmentCount>2</segmentCount>", segment(1, a) + segment(2, b)), nullptr,
       2},
      {"count above elements",
       document(sizes11 + "<segmentCount>3</segmentCount>", segment(1, a) + segment(2, b)),
       "Segment count mismatch in the validation information", 0},
      {"repeated number",
       document(sizes11 + "<segmentCount>3</segmentCount>",
                segment(1, a) + segment(2, b) + segment(2, a)),
       nullptr, 2},
      {"unnumbered and zero skipped",
       document(sizes11 + "<segmentCount>3</segmentCount>",
                segment(1, a) + "<segment>" + b + "</segment>" + segment(0, b)),
       nullptr, 1},
      {"no segment size",
       document("<lastSegmentSize>1</lastSegmentSize><segmentCount>1</segmentCount>",
                segment(1, a)),
       "Segment size not specified", 0},
      {"zero segment size",
       document("<segmentSize>0</segmentSize><lastSegmentSize>1</lastSegmentSize><segmentCount>1</"
                "segmentCount>",
                segment(1, a)),
       "Invalid segment size (0) specified", 0},
      {"negative segment size",
       document("<segmentSize>-2</segmentSize><lastSegmentSize>1</lastSegmentSize><segmentCount>1</"
                "segmentCount>",
                segment(1, a)),
       "Invalid segment size (-2) specified", 0},
      {"no last segment size",
       document("<segmentSize>1</segmentSize><segmentCount>1</segmentCount>", segment(1, a)),
       "Last segment size not specified", 0},
      {"zero last segment size",
       document("<segmentSize>1</segmentSize><lastSegmentSize>x</lastSegmentSize><segmentCount>1</"
                "segmentCount>",
                segment(1, a)),
       "Invalid Last segment size (x) specified", 0},
      {"last above segment size",
       document("<segmentSize>1</segmentSize><lastSegmentSize>2</lastSegmentSize><segmentCount>1</"
                "segmentCount>",
                segment(1, a)),
       "Last segment size is more than segment size", 0},
      {"no count", document(sizes11, segment(1, a)), "Segment count not specified", 0},
      {"zero count", document(sizes11 + "<segmentCount>0</segmentCount>", ""),
       "Segment count is invalid", 0},
      {"no segments", document(sizes11 + "<segmentCount>1</segmentCount>", ""),
       "Segment count mismatch in the validation information", 0},
      {"not XML", "<validationInfo>", "Signature file could not be initialized", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(root_.Under("validation.xml"), c.xml);
    MD5Validator validator;
    // Counting before initialize means an identical warning already logged by an earlier case is
    // not mistaken for this case's warning.
    const int before = c.warning != nullptr ? Warnings(c.warning) : 0;
    // initialize succeeds exactly when the case expects no warning.
    EXPECT_EQ(validator.initialize(root_.Under("validation.xml")), c.warning == nullptr);
    if (c.warning != nullptr) {
      EXPECT_EQ(Warnings(c.warning), before + 1);
      continue;
    }
    EXPECT_EQ(validator.getFileSize(), c.fileSize);
  }
}

// Digest text is compared byte for byte. Upper case and surrounding spaces both fail, and escapes
// in the segment text are stored as written rather than decoded.
TEST_F(MD5ValidatorTest, OnlyTheExactDigestTextMatches) {
  const std::string sizes =
      "<segmentSize>1</segmentSize><lastSegmentSize>1</lastSegmentSize>"
      "<segmentCount>3</segmentCount><algorithm>TYPE1</algorithm>";
  WriteFile(root_.Under("validation.xml"),
            "<validationInfo>" + sizes +
                "<segments>"
                "<segment segmentNumber=\"1\">0CC175B9C0F1B6A831C399E269772661</segment>"
                "<segment segmentNumber=\"2\"> 0cc175b9c0f1b6a831c399e269772661 </segment>"
                "<segment segmentNumber=\"3\">a&amp;b</segment>"
                "</segments></validationInfo>");
  const auto validator = ValidatorFactory().createFromPath(root_.Under("validation.xml"));
  ASSERT_NE(validator, nullptr);
  const std::string data = "a";
  EXPECT_FALSE(validator->isSegmentValid(Bytes(data), 1, 0)) << "upper case";
  EXPECT_FALSE(validator->isSegmentValid(Bytes(data), 1, 1)) << "white space around";
  EXPECT_EQ(validator->getSegmentSignatures().at(2), "a&amp;b") << "escapes stay";
  // Only indexes 0 to 2 exist, so index 3 logs the not-found warning instead of a third mismatch.
  EXPECT_FALSE(validator->isSegmentValid(Bytes(data), 1, 3));
  EXPECT_EQ(Warnings("Segment ID not found in stored segment signatures"), 1);
  // The two mismatches are the upper-case digest and the space-padded one.
  EXPECT_EQ(Warnings("Input data signature did not match available signature"), 2);
}

TEST_F(MD5ValidatorTest, WholeFileChecks) {
  WriteFile(root_.Under("asset"), "hello");
  MD5Validator writer;
  ASSERT_TRUE(writer.createSignatureFile(root_.Under("asset"), root_.Under("validation.xml"), 2));
  const auto validator = ValidatorFactory().createFromPath(root_.Under("validation.xml"));
  ASSERT_NE(validator, nullptr);
  WriteFile(root_.Under("short"), "hell");
  // A file one byte short of the recorded size of 5 is refused.
  EXPECT_FALSE(validator->isAssetValid(root_.Under("short")));
  EXPECT_FALSE(validator->isAssetValid(root_.Under("missing")));
  EXPECT_EQ(log_.Lines().size(), 0u) << "a wrong size is answered without reading";
  std::filesystem::create_symlink(root_.Under("asset"), root_.Under("link"));
  EXPECT_FALSE(validator->isAssetValid(root_.Under("link"))) << "a link is not followed";

  // An empty file has no segments, which the reader refuses.
  WriteFile(root_.Under("empty"), "");
  ASSERT_TRUE(writer.createSignatureFile(root_.Under("empty"), root_.Under("empty.xml"), 2));
  EXPECT_EQ(ValidatorFactory().createFromPath(root_.Under("empty.xml")), nullptr);
  // The writer records a size of 0 for the empty asset and refuses that asset as well.
  EXPECT_EQ(writer.getFileSize(), 0u);
  EXPECT_FALSE(writer.isAssetValid(root_.Under("empty")));
}

// A segment size of 0 is refused before the data file is opened, so a missing file logs no open
// warning. With size 2 the open fails and the path is logged once.
TEST_F(MD5ValidatorTest, SegmentSizeZeroIsRefusedBeforeTheFileIsOpened) {
  MD5Validator writer;
  EXPECT_FALSE(writer.createSignatureFile(root_.Under("missing"), root_.Under("v.xml"), 0));
  EXPECT_EQ(Warnings("Data file could not be opened"), 0);
  EXPECT_FALSE(writer.createSignatureFile(root_.Under("missing"), root_.Under("v.xml"), 2));
  EXPECT_EQ(Warnings("Data file could not be opened at path " + root_.Under("missing")), 1);
}

// Only "TYPE1" names a validator. createFromPath fails for an unknown algorithm, for a document
// with no algorithm element, and for a TYPE1 document that lacks the other sizes. Only that last
// failure, after the validator was created, logs "Validator could not be initialized".
TEST_F(MD5ValidatorTest, FactoryKnowsOnlyTypeOne) {
  ValidatorFactory factory;
  EXPECT_NE(factory.createFromType("TYPE1"), nullptr);
  EXPECT_EQ(factory.createFromType("MD5"), nullptr);
  EXPECT_EQ(Warnings("Validator type (MD5) is not defined"), 1);
  WriteFile(root_.Under("v.xml"),
            "<validationInfo><algorithm>MD5</algorithm><segmentSize>1</segmentSize>"
            "</validationInfo>");
  EXPECT_EQ(factory.createFromPath(root_.Under("v.xml")), nullptr);
  WriteFile(root_.Under("v.xml"), "<validationInfo><segmentSize>1</segmentSize></validationInfo>");
  EXPECT_EQ(factory.createFromPath(root_.Under("v.xml")), nullptr);
  WriteFile(root_.Under("v.xml"),
            "<validationInfo><algorithm>TYPE1</algorithm><segmentSize>1</segmentSize>"
            "</validationInfo>");
  EXPECT_EQ(factory.createFromPath(root_.Under("v.xml")), nullptr);
  EXPECT_EQ(Warnings("Validator could not be initialized"), 1);
}

}  // namespace
