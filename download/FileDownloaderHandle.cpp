/*
 * Forwards each call of a download handle to the FileDownloadManager it owns and returns that
 * manager's dle_status unchanged, so the handle keeps no state of its own beyond the owned
 * manager.
 */
#include "download/FileDownloaderHandle.h"

#include "download/FileDownloadManager.h"

// Every method dereferences manager_ without a check, so the handle must be built with a non-null
// manager.
FileDownloaderHandle::FileDownloaderHandle(std::unique_ptr<FileDownloadManager> manager)
    : manager_(std::move(manager)) {}

// Defined in this file, where FileDownloadManager's full definition is included, because
// unique_ptr needs that definition to destroy the manager.
FileDownloaderHandle::~FileDownloaderHandle() = default;

dle_status FileDownloaderHandle::init(const DLEInputStruct& input) { return manager_->init(input); }

dle_status FileDownloaderHandle::addIntercept(IDleIntercept::InterceptType type,
                                              IDleIntercept* intercept) {
  return manager_->addIntercept(type, intercept);
}

dle_status FileDownloaderHandle::startDownload() { return manager_->startDownload(); }

dle_status FileDownloaderHandle::pause() { return manager_->pause(); }

dle_status FileDownloaderHandle::resume() { return manager_->resume(); }

dle_status FileDownloaderHandle::stop() { return manager_->stopDownload(); }

dle_status FileDownloaderHandle::setPreferences(const DLEPrefStruct& preferences) {
  return manager_->setPreferences(preferences);
}

dle_status FileDownloaderHandle::getRemoteFileInfo(uint64_t& size, uint8_t& ranges) {
  return manager_->getRemoteFileInfo(size, ranges);
}

dle_status FileDownloaderHandle::getStatus(DleStatusRecord& status) {
  return manager_->getStatus(status);
}

dle_status FileDownloaderHandle::getLastError(DleErrorInfo& error) {
  return manager_->getLastError(error);
}
