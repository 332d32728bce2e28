#pragma once

#include <cstddef>

// Puts an Info property list into the section "__info_plist" of the library
// being built, where the installer reads a library's version
// (CFBundleVersion) without loading it. Use once per library, at namespace
// scope in one source file; both arguments are string literals.
#define QUORVANE_EMBED_INFO_PLIST(identifier, version)                          \
  namespace {                                                                   \
  constexpr char kInfoPlistText[] =                                             \
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"                            \
      "<!DOCTYPE plist>\n"                                                      \
      "<plist version=\"1.0\">\n"                                               \
      "<dict>\n"                                                                \
      "\t<key>CFBundleIdentifier</key>\n"                                       \
      "\t<string>" identifier                                                   \
      "</string>\n"                                                             \
      "\t<key>CFBundleVersion</key>\n"                                          \
      "\t<string>" version                                                      \
      "</string>\n"                                                             \
      "</dict>\n"                                                               \
      "</plist>\n";                                                             \
  __attribute__((section("__info_plist"), used)) const auto kInfoPlistSection = \
      embedded_info_plist::WithoutTerminatingZero(kInfoPlistText);              \
  }

namespace embedded_info_plist {

// The section holds the list's bytes without the terminating zero, as a
// linker-made section would.
template <std::size_t N>
struct Bytes {
  char bytes[N - 1];
};

template <std::size_t N>
constexpr Bytes<N> WithoutTerminatingZero(const char (&text)[N]) {
  Bytes<N> out{};
  for (std::size_t i = 0; i + 1 < N; ++i) out.bytes[i] = text[i];
  return out;
}

}  // namespace embedded_info_plist
