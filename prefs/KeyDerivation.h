#pragma once

#include <string>

struct OPMLibStruct;

// Fills the process-wide keys OPMLibStruct::Key1 (from the hardware serial),
// Key2 (from the machine signature) and KeyDefault (from a fixed constant)
// that are still empty, under OPMLibStruct::m_keysLock, so each key is derived
// at most once per process; a key that cannot be derived stays empty (logged).
// `ref` is not used. Always 0.
int generateKeys(OPMLibStruct* ref);

// Swaps each pair of neighbouring characters in place ("abcde" -> "badce").
// Always true.
bool jumbleStr(std::string& text);

// Appends to `dest`, in order, the first half of `a` (length / 2 characters),
// the first half of `b`, the rest of `a` and the rest of `b`, each taken from
// the texts as they are at that moment: when `dest` is `a`, the third piece
// is read from the already extended text. Always true.
bool mergeArrays(const std::string& a, const std::string& b, std::string& dest);
