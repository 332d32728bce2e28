#pragma once

#include <elf.h>
#include <sys/types.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace testing_support {

// What an attacker writes into a program or library file after root checked
// it: machine code over the start of one of its functions, which root's
// process then runs if its pages still follow the file. The code creates
// the file `marker` (mode 0644) and returns 1.

// Whether this machine runs InjectedCode; tests that need it skip elsewhere.
#if defined(__x86_64__)
constexpr bool kInjectedCodeRuns = true;
#else
constexpr bool kInjectedCodeRuns = false;
#endif

// x86-64: open(marker, O_WRONLY | O_CREAT, 0644); close(that); return 1.
// The marker's text follows the code, reached relative to the instruction
// pointer.
inline std::string InjectedCode(const std::string& marker) {
  static const unsigned char kCode[] = {
      0x48, 0x8d, 0x3d, 0x20, 0x00, 0x00, 0x00,  // lea rdi, [rip + 32]: the text
      0xbe, 0x41, 0x00, 0x00, 0x00,              // mov esi, O_WRONLY | O_CREAT
      0xba, 0xa4, 0x01, 0x00, 0x00,              // mov edx, 0644
      0xb8, 0x02, 0x00, 0x00, 0x00,              // mov eax, SYS_open
      0x0f, 0x05,                                // syscall
      0x89, 0xc7,                                // mov edi, eax
      0xb8, 0x03, 0x00, 0x00, 0x00,              // mov eax, SYS_close
      0x0f, 0x05,                                // syscall
      0xb8, 0x01, 0x00, 0x00, 0x00,              // mov eax, 1
      0xc3,                                      // ret
  };
  static_assert(sizeof kCode == 7 + 32, "the text follows the code");
  return std::string(reinterpret_cast<const char*>(kCode), sizeof kCode) + marker +
         std::string(1, '\0');
}

// Where in the ELF file at `path` the code of the function `symbol` (its
// exact, mangled name, from the symbol table or else the dynamic one) lies;
// -1 when the file or the symbol is not found.
inline off_t FunctionOffset(const std::string& path, const std::string& symbol) {
  std::ifstream in(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Elf64_Ehdr header{};
  if (file.size() < sizeof header) return -1;
  std::memcpy(&header, file.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shentsize != sizeof(Elf64_Shdr) ||
      header.e_shoff + header.e_shnum * sizeof(Elf64_Shdr) > file.size())
    return -1;
  const auto section = [&](size_t index) {
    Elf64_Shdr entry{};
    std::memcpy(&entry, file.data() + header.e_shoff + index * sizeof entry, sizeof entry);
    return entry;
  };
  for (const Elf64_Word table : {SHT_SYMTAB, SHT_DYNSYM}) {
    for (size_t i = 0; i < header.e_shnum; ++i) {
      const Elf64_Shdr symbols = section(i);
      if (symbols.sh_type != table || symbols.sh_link >= header.e_shnum ||
          symbols.sh_offset + symbols.sh_size > file.size())
        continue;
      const Elf64_Shdr names = section(symbols.sh_link);
      for (size_t at = 0; at + sizeof(Elf64_Sym) <= symbols.sh_size; at += sizeof(Elf64_Sym)) {
        Elf64_Sym entry{};
        std::memcpy(&entry, file.data() + symbols.sh_offset + at, sizeof entry);
        if (ELF64_ST_TYPE(entry.st_info) != STT_FUNC || entry.st_shndx == SHN_UNDEF ||
            entry.st_shndx >= header.e_shnum || entry.st_name >= names.sh_size ||
            names.sh_offset + names.sh_size > file.size())
          continue;
        const char* name = file.data() + names.sh_offset + entry.st_name;
        if (symbol != std::string(name, strnlen(name, names.sh_size - entry.st_name))) continue;
        const Elf64_Shdr code = section(entry.st_shndx);
        return static_cast<off_t>(code.sh_offset + (entry.st_value - code.sh_addr));
      }
    }
  }
  return -1;
}

}  // namespace testing_support
