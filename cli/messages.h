#pragma once

// How morvane-tga names files in what it prints, whatever bytes the names hold, and why a file cannot be read.

#include <string>

#include "image/tga_types.h"

namespace morvane::cli {

// `name` for a line of text: control characters escaped (\n, \t, \r, else \xNN) and backslashes doubled, so
// that a name never splits a line and the escapes read one way; every other byte as it is.
std::string TextName(const char* name);

// `text` as a JSON string: valid UTF-8 whatever it holds, each byte that is not part of a UTF-8 character
// becoming U+FFFD; quotes, backslashes and control characters escaped.
std::string JsonString(const std::string& text);

// The members that name `name` in a JSON object: "file", and where the name is not UTF-8, "fileBytes" with
// its exact bytes in hexadecimal.
std::string JsonFileMembers(const char* name);

// `word` quoted for a POSIX shell where it holds anything but letters, digits and . _ - + / = : , @ %.
std::string ShellWord(const std::string& word);

// The errno value that says why `path`, for which the reader reported `info`, cannot be opened for reading
// (the reader's TgaInfo::systemError); 0 when the reader opened it.
int OpenError(const TgaInfo& info, const char* path);

// Why a file the reader reported `info` for cannot be read, as a sentence: the system's words (strerror) for
// `systemError`, OpenError's answer, else the reader's (TgaStatusText).
std::string ReadFailure(const TgaInfo& info, int systemError);

}  // namespace morvane::cli
