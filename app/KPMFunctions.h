#pragma once

// The install library's C functions that the installer resolves by name from
// the loaded library. Texts handed out by the library are freed with
// kpm_freeString. Every int answer is 0 on success.
extern "C" {
// Makes a library reference for the suite installed in `installFolder`.
using kpm_createLibraryRef_t = int (*)(void** libraryRef, const char* installFolder);
using kpm_freeLibraryRef_t = int (*)(void** libraryRef);
// The installed packages as XML ("/package_installation_info/
// installed_package_element" with "name" and "version" children).
using kpm_getInstalledPackagesInfo_t = int (*)(void* libraryRef, char** packagesInfoXml);
using kpm_freeString_t = void (*)(char** text);
}
