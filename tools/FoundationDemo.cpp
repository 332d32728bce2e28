// Shows the foundation at work until the installer itself exists: reads its
// command line, writes it as XML into the root's support folder, takes the
// installer's cross-process lock and keeps a rolling "DIZ.log".
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "foundation/logging/KivoLogger.h"
#include "foundation/logging/LogTargetDefault.h"
#include "foundation/logging/LoggingCore.h"
#include "foundation/utils/CommandLineParser.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/LocalizationUtils.h"
#include "foundation/utils/NativeLock.h"
#include "foundation/utils/OSUtils.h"
#include "foundation/utils/RootPath.h"
#include "foundation/utils/XMLParser.h"

namespace {

constexpr int kInstallerLockId = 0x51;

// Builds the parser's arguments XML, checks that it parses as a document, and writes it as UTF-8
// into the local support folder. Returns false when parsing fails, the folder path is unknown, or
// the write fails. `path` is set only once the folder is known.
bool WriteArgumentsXml(const KIVOUtils::CommandLineParser& parser, std::string& path) {
  std::string xml;
  parser.getArgumentsXML(xml);
  KIVOUtils::XMLParser document;
  std::string folder;
  if (!document.initWithXMLString(xml) ||
      !KIVOUtils::FileUtils::GetDirectoryPath(KIVOUtils::FileUtils::ORAVO_LOCAL_FOLDER, folder))
    return false;
  // An error from create_directories is not reported here; it surfaces as a failed write on the
  // next step.
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  path = folder + "/CommandLineArguments.xml";
  return document.writeXMLToFilePathInUTF8(path, true);
}

}  // namespace

int main(int argc, char** argv) {
  KIVOUtils::CommandLineParser parser;
  parser.parseCommandLineArguments(argc, argv);

  kivo::LogTargetDefault target("DIZ");
  // The target is registered only after its file opens; on failure the demo exits with 1 before
  // any lock is taken.
  if (!target.setLogFile("DIZ.log", nullptr)) {
    std::fprintf(stderr, "Cannot open the log file.\n");
    return 1;
  }
  target.setLogLevel(kivo::INFO);
  kivo::LoggingCore::getInstance()->registerTarget(&target);
  kivo::Logger logger("DIZ", "demo", "RARU", "RARU", "FoundationDemo");

  KIVOUtils::NativeLock lock(kInstallerLockId, 1, KIVOUtils::LOCK_IN_TEMP_FOLDER);
  // When the lock is held elsewhere, the run exits with 2. The target is unregistered first,
  // because the logging core holds a pointer to this local object.
  if (!lock.acquireLock()) {
    logger.error("", "Another installer holds the lock.");
    std::fprintf(stderr, "Another installer holds the lock.\n");
    kivo::LoggingCore::getInstance()->unregisterTarget(&target);
    return 2;
  }

  KIVOUtils::OSUtils::OSVersion version;
  // `mode` stays "(none)" when no "mode" argument is given; `osName` stays empty when the OS
  // version cannot be read.
  std::string osName, locale, mode = "(none)";
  if (KIVOUtils::OSUtils::GetCurrentOSVersion(version))
    KIVOUtils::OSUtils::GetCurrentOSName(version, osName);
  KIVOUtils::LocalizationUtils::GetOSLocale(locale);
  (void)parser.getValueForArgument("mode", mode);
  logger.info("Starting on %s, locale %s, mode %s", osName.c_str(), locale.c_str(), mode.c_str());
  logger.info("Proxy settings <proxy><user>alice</user><password>secret</password></proxy>");

  std::string xmlPath;
  const bool wrote = WriteArgumentsXml(parser, xmlPath);
  if (wrote)
    logger.info("Command line written to %s", xmlPath.c_str());
  else
    logger.error("", "Failed to write the command line XML.");

  // The lock and the target are let go before the summary. The log path printed below still comes
  // from `target`, which stays alive until main returns.
  lock.releaseLock();
  kivo::LoggingCore::getInstance()->unregisterTarget(&target);

  std::printf("Root:          %s\n", KIVOUtils::RootPath::Root().c_str());
  std::printf("Command line:  %s\n", wrote ? xmlPath.c_str() : "(not written)");
  std::printf("Log:           %s\n", target.getLogFilePath().c_str());
  // Exits with 0 only when the XML was written.
  return wrote ? 0 : 1;
}
