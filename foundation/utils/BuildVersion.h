#pragma once

// The installer's own version; the CMake project carries the same number.
constexpr const char kInstallerVersion[] = "5.0.1.381";
