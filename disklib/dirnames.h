// Names of directory entries, as the programs show them in messages.
#pragma once

#include <cstdint>
#include <string>

#include "format/ondisk.h"

// The 8.3 name of a directory entry as DOS shows it; bytes that are not printable ASCII
// become '?', so that no name can send control codes to the terminal.
inline std::string ShownEntryName(const uint8_t* e) {
  std::string name;
  auto put = [&name](uint8_t ch) { name += ch >= 0x20 && ch < 0x7F ? static_cast<char>(ch) : '?'; };
  for (int k = DeName; k < DeExt && e[k] != ' '; k++)
    put(k == DeName && e[k] == 0x05 ? NameDeleted : e[k]);  // 05h stands for a first E5h
  if (e[DeExt] != ' ') {
    name += '.';
    for (int k = DeExt; k < DeAttr && e[k] != ' '; k++) put(e[k]);
  }
  return name;
}

// The "." and ".." entries of a subdirectory.
inline bool IsDotEntry(const uint8_t* e) {
  return e[DeName] == '.' && (e[1] == ' ' || (e[1] == '.' && e[2] == ' '));
}
