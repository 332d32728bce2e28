#pragma once

#include <cstdarg>
#include <string>

namespace KIVOUtils {

// printf-style formatting into a string of exactly the needed length.
std::string FormatStringV(const char* format, va_list args);
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace KIVOUtils
