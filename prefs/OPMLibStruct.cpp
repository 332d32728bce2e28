/*
 * Defines the process-wide key strings and lock shared by all references.
 */
#include "prefs/OPMLibStruct.h"

std::string OPMLibStruct::Key1;
std::string OPMLibStruct::Key2;
std::string OPMLibStruct::KeyDefault;
KIVO_NativeLock::NativeLock OPMLibStruct::m_keysLock;
