#include "cli/messages.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "image/tga.h"

namespace morvane::cli {

namespace {

// The UTF-8 character that starts `text` (at most `left` bytes): its length, and whether it is one (no
// overlong forms, no surrogates, nothing past U+10FFFF). Where it is not, the length is that of the longest
// start of a character there (at least one byte), which is replaced as one, as Unicode advises.
std::size_t Utf8Length(const unsigned char* text, std::size_t left, bool& valid) {
  const unsigned char lead = text[0];
  valid = lead < 0x80;
  if (valid) return 1;
  std::size_t length = 0;
  // The range of the second byte, which rules out overlong forms, surrogates and values past U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  std::size_t at = 1;
  for (; at < length && at < left; ++at) {
    const unsigned char next = text[at];
    if (next < (at == 1 ? low : 0x80) || next > (at == 1 ? high : 0xBF)) break;
  }
  valid = at == length;
  return at;
}

bool IsUtf8(const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t at = 0; at < text.size();) {
    bool valid = false;
    at += Utf8Length(bytes + at, text.size() - at, valid);
    if (!valid) return false;
  }
  return true;
}

}  // namespace

std::string TextName(const char* name) {
  std::string text;
  for (const char* c = name; *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte == '\\') {
      text += "\\\\";
    } else if (byte == '\n') {
      text += "\\n";
    } else if (byte == '\t') {
      text += "\\t";
    } else if (byte == '\r') {
      text += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    } else {
      text += *c;
    }
  }
  return text;
}

std::string JsonString(const std::string& text) {
  std::string json = "\"";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t at = 0; at < text.size();) {
    bool valid = false;
    const std::size_t length = Utf8Length(bytes + at, text.size() - at, valid);
    const unsigned char byte = bytes[at];
    if (!valid) {
      json += "\xEF\xBF\xBD";  // U+FFFD, the replacement character
      at += length;
      continue;
    }
    if (byte == '"' || byte == '\\') {
      json += '\\';
      json += char(byte);
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      json += escaped;
    } else {
      json.append(text, at, length);
    }
    at += length;
  }
  return json + "\"";
}

std::string JsonFileMembers(const char* name) {
  std::string members = "\"file\":" + JsonString(name);
  if (IsUtf8(name)) return members;
  members += ",\"fileBytes\":\"";
  for (const char* c = name; *c != '\0'; ++c) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(*c));
    members += hex;
  }
  return members + "\"";
}

std::string ShellWord(const std::string& word) {
  const bool plain = !word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                             "0123456789._-+/=:,@%") == std::string::npos;
  if (plain) return word;
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

int OpenError(const TgaInfo& info, const char*) {
  // The reader says why, from the call that failed.
  return info.status == TgaStatus::CannotOpen ? info.systemError : 0;
}

std::string ReadFailure(const TgaInfo& info, int systemError) {
  return systemError != 0 ? std::strerror(systemError) : TgaStatusText(info.status);
}

}  // namespace morvane::cli
