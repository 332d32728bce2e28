#include "messaging/QVIMMessageManager.h"

QVIMMessageManager::QVIMMessageManager() = default;

QVIMMessageManager::~QVIMMessageManager() = default;
