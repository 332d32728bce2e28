#pragma once

// The applet message layer over the suite's core library: loads the core
// library and its applets and installs the product through them. Owned by the
// application context, which creates it at construction and deletes it
// through the virtual destructor at destruction.
class QVIMMessageManager {
 public:
  QVIMMessageManager();
  virtual ~QVIMMessageManager();
  QVIMMessageManager(const QVIMMessageManager&) = delete;
  QVIMMessageManager& operator=(const QVIMMessageManager&) = delete;
};
