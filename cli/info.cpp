// `morvane-tga info`: the general reader's view of each file's header beside the viewer's.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "image/tga.h"
#include "image/tga_header.h"
#include "image/tga_reader.h"

namespace morvane::cli {

namespace {

const char* StatusName(TgaStatus status) {
  switch (status) {
    case TgaStatus::Ok: return "Ok";
    case TgaStatus::Truncated: return "Truncated";
    case TgaStatus::CannotOpen: return "CannotOpen";
    case TgaStatus::NotTga: return "NotTga";
    case TgaStatus::Unsupported: return "Unsupported";
    case TgaStatus::TooLarge: return "TooLarge";
    case TgaStatus::OutOfMemory: return "OutOfMemory";
  }
  return "Unknown";
}

bool Readable(TgaStatus status) { return status == TgaStatus::Ok || status == TgaStatus::Truncated; }

const char* TypeName(std::uint8_t type) {
  switch (type) {
    case 1: return "raw colour-mapped";
    case 2: return "raw true colour";
    case 3: return "raw grey";
    case 9: return "run-length colour-mapped";
    case 10: return "run-length true colour";
    case 11: return "run-length grey";
    default: return "unknown";
  }
}

// What the viewer does with the file, from its own reader's verdict and the header, by its reader's rules.
struct ViewerVerdict {
  const char* verdict = "shows it";  // "shows it", "shows it wrongly" or "does not show it"
  std::vector<std::string> reasons;
};

ViewerVerdict JudgeForViewer(const char* path, const TgaInfo& info) {
  ViewerVerdict result;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::int8_t bytesPerPixel = 0;
  const bool accepted = ReadTgaInfo(path, width, height, bytesPerPixel);
  const int depth = info.pixelDepth;
  const bool typeTaken = detail::StrictAcceptsType(info.imageType);
  const bool depthTaken = detail::StrictAcceptsDepth(info.pixelDepth);
  if (!accepted) {
    result.verdict = "does not show it";
    if (!info.hasFooter) {
      result.reasons.emplace_back("no TGA 2.0 footer");
    } else if (typeTaken && depthTaken) {
      result.reasons.emplace_back("its footer's signature lacks the final zero byte");
    }
    // Where no TGA file has such a header, its fields say nothing more.
    if (info.status != TgaStatus::NotTga) {
      if (!typeTaken) result.reasons.emplace_back("image type 0");
      if (!depthTaken) result.reasons.push_back(std::to_string(depth) + "-bit pixels");
    }
    if (result.reasons.empty()) result.reasons.emplace_back("its header");
    return result;
  }
  if (width == 0 || height == 0) {
    result.verdict = "does not show it";
    result.reasons.emplace_back("empty image");
    return result;
  }
  const bool colourMapped = detail::IsColourMappedType(info.imageType);
  if (colourMapped) result.reasons.emplace_back("colour map shown as indices");
  if (!colourMapped && detail::StrictBytesPerPixel(info.pixelDepth) == 1 && depth != 8) {
    result.reasons.push_back(std::to_string(depth) + "-bit pixels shown as single bytes");
  }
  // Raw rows are shown as stored, run-length rows reversed: only bottom-first raw and top-first run-length
  // files come out upright.
  const bool runLength = detail::StrictRunLength(info.imageType);
  if (info.topFirst != runLength) result.reasons.emplace_back("origin ignored, so it shows upside down");
  if (info.rightToLeft) result.reasons.emplace_back("rows stored right to left, so it shows mirrored");
  if (info.status == TgaStatus::Truncated) result.reasons.emplace_back("pixel data cut short");
  if (!result.reasons.empty()) result.verdict = "shows it wrongly";
  return result;
}

std::string Joined(const std::vector<std::string>& reasons) {
  std::string text;
  for (const auto& reason : reasons) text += (text.empty() ? "" : "; ") + reason;
  return text;
}

// `text` as a JSON string; control characters escaped, other bytes as they are.
std::string JsonString(const std::string& text) {
  std::string json = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      json += escaped;
    } else {
      json += c;
    }
  }
  return json + "\"";
}

// The bytes of a text the file stores, with no character set declared, as a JSON string: each byte the
// character of the same number, so `text.encode("latin-1")` gives the bytes back.
std::string JsonBytes(const std::string& bytes) {
  std::string json = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      json += escaped;
    } else {
      json += c;
    }
  }
  return json + "\"";
}

bool Printable(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
  }
  return true;
}

// A text of the file for the line: quoted where it is printable, else its length.
std::string Quoted(const char* what, const std::string& text) {
  if (Printable(text)) return std::string(what) + " \"" + text + "\"";
  return std::string(what) + " of " + std::to_string(text.size()) + " bytes";
}

// What the file says besides its pixels, as clauses of the line: each only where the file gives it.
std::string MetadataText(const TgaMetadata& m) {
  std::string text;
  if (!m.imageId.empty()) text += ", " + Quoted("ID", m.imageId);
  if (!m.author.empty()) text += ", " + Quoted("author", m.author);
  if (!m.software.empty() || m.softwareVersion != 0) {
    text += ", " + Quoted("software", m.software);
    if (m.softwareVersion != 0) {
      char version[16];
      std::snprintf(version, sizeof version, " %u.%02u", m.softwareVersion / 100u, m.softwareVersion % 100u);
      text += version;
      if (m.softwareLetter != 0 && m.softwareLetter != ' ' && Printable(std::string(1, m.softwareLetter))) {
        text += m.softwareLetter;
      }
    }
  }
  const TgaDateTime& d = m.saved;
  if (d.year != 0 || d.month != 0 || d.day != 0 || d.hour != 0 || d.minute != 0 || d.second != 0) {
    char saved[64];
    std::snprintf(saved, sizeof saved, ", saved %04u-%02u-%02u %02u:%02u:%02u", d.year, d.month, d.day, d.hour,
                  d.minute, d.second);
    text += saved;
  }
  if (m.hasExtensionArea) text += ", attribute type " + std::to_string(m.attributeType);
  if (m.hasPostageStamp) {
    text += ", postage stamp " + std::to_string(m.postageStampWidth) + "x" + std::to_string(m.postageStampHeight);
  }
  return text;
}

// Every field of the metadata, as members of the file's JSON object (its status is the object's own).
std::string MetadataJson(const TgaMetadata& m) {
  const auto member = [](const char* name, const std::string& value) {
    return std::string(",\"") + name + "\":" + value;
  };
  const auto number = [&](const char* name, unsigned value) { return member(name, std::to_string(value)); };
  const auto text = [&](const char* name, const std::string& value) { return member(name, JsonBytes(value)); };
  const auto flag = [&](const char* name, bool value) { return member(name, value ? "true" : "false"); };
  std::string json = ",\"systemError\":" + std::to_string(m.systemError);
  json += text("imageId", m.imageId) + flag("hasExtensionArea", m.hasExtensionArea);
  json += text("author", m.author) + text("jobName", m.jobName) + text("software", m.software);
  json += ",\"comments\":[";
  for (std::size_t i = 0; i < m.comments.size(); ++i) json += (i ? "," : "") + JsonBytes(m.comments[i]);
  const TgaDateTime& d = m.saved;
  char saved[160];
  std::snprintf(saved, sizeof saved,
                "],\"saved\":{\"year\":%u,\"month\":%u,\"day\":%u,\"hour\":%u,\"minute\":%u,\"second\":%u}", d.year,
                d.month, d.day, d.hour, d.minute, d.second);
  json += saved;
  json += number("jobHours", m.jobHours) + number("jobMinutes", m.jobMinutes) + number("jobSeconds", m.jobSeconds);
  json += number("softwareVersion", m.softwareVersion);
  json += text("softwareLetter", m.softwareLetter == 0 ? std::string() : std::string(1, m.softwareLetter));
  json += ",\"keyColour\":[" + std::to_string(m.keyColour[0]) + "," + std::to_string(m.keyColour[1]) + "," +
          std::to_string(m.keyColour[2]) + "," + std::to_string(m.keyColour[3]) + "]";
  json += number("aspectNumerator", m.aspectNumerator) + number("aspectDenominator", m.aspectDenominator);
  json += number("gammaNumerator", m.gammaNumerator) + number("gammaDenominator", m.gammaDenominator);
  json += number("attributeType", m.attributeType) + flag("hasPostageStamp", m.hasPostageStamp);
  json += number("postageStampWidth", m.postageStampWidth) + number("postageStampHeight", m.postageStampHeight);
  json += ",\"developerTags\":[";
  for (std::size_t i = 0; i < m.developerTags.size(); ++i) {
    const TgaDeveloperTag& tag = m.developerTags[i];
    json += std::string(i ? "," : "") + "{\"tag\":" + std::to_string(tag.tag) + ",\"offset\":" +
            std::to_string(tag.offset) + ",\"size\":" + std::to_string(tag.size) + "}";
  }
  return json + "]";
}

// Why the file cannot be opened, in the system's words where it has them.
std::string OpenFailure(const char* path) {
  struct stat status {};
  if (::stat(path, &status) != 0) return std::strerror(errno);
  if (S_ISDIR(status.st_mode)) return "Is a directory";
  if (!S_ISREG(status.st_mode)) return "Not a regular file";
  return TgaStatusText(TgaStatus::CannotOpen);
}

void PrintText(const char* path, const TgaInfo& info, const std::string& why, const ViewerVerdict& viewer,
               const TgaMetadata& metadata) {
  std::string line = std::string(path) + ": ";
  if (Readable(info.status)) {
    char sizes[160];
    std::snprintf(sizes, sizeof sizes, "%ux%u, %u channel%s, type %u (%s), %u-bit", info.width, info.height,
                  info.channels, info.channels == 1 ? "" : "s", info.imageType, TypeName(info.imageType),
                  info.pixelDepth);
    line += sizes;
    line += info.colourMapDepth != 0 ? ", colour map of " + std::to_string(info.colourMapDepth) + "-bit entries"
                                     : std::string(", no colour map");
    line += info.topFirst ? ", top first" : ", bottom first";
    if (info.rightToLeft) line += ", right to left";
    line += info.hasFooter ? ", footer" : ", no footer";
    if (info.status == TgaStatus::Truncated) line += ", pixel data cut short";
    line += MetadataText(metadata);
  } else {
    // The reason as a clause of the line, without its full stop.
    line += "cannot be read: " + (!why.empty() && why.back() == '.' ? why.substr(0, why.size() - 1) : why);
  }
  line += std::string("; viewer: ") + viewer.verdict;
  if (!viewer.reasons.empty()) line += " (" + Joined(viewer.reasons) + ")";
  std::printf("%s\n", line.c_str());
}

void PrintJson(const char* path, const TgaInfo& info, const std::string& why, const ViewerVerdict& viewer,
               const TgaMetadata& metadata) {
  std::string reasons;
  for (const auto& reason : viewer.reasons) reasons += (reasons.empty() ? "" : ",") + JsonString(reason);
  std::printf(
      "{\"file\":%s,\"status\":\"%s\",\"message\":%s,\"width\":%u,\"height\":%u,\"channels\":%u,"
      "\"imageType\":%u,\"pixelDepth\":%u,\"colourMapDepth\":%u,\"topFirst\":%s,\"rightToLeft\":%s,"
      "\"hasFooter\":%s,\"viewer\":%s,\"viewerReasons\":[%s]%s}\n",
      JsonString(path).c_str(), StatusName(info.status), JsonString(why).c_str(), info.width, info.height,
      info.channels, info.imageType, info.pixelDepth, info.colourMapDepth, info.topFirst ? "true" : "false",
      info.rightToLeft ? "true" : "false", info.hasFooter ? "true" : "false", JsonString(viewer.verdict).c_str(),
      reasons.c_str(), MetadataJson(metadata).c_str());
}

}  // namespace

int Info(std::span<char* const> arguments) {
  bool json = false;
  std::vector<const char*> files;
  const auto option = [&](const char* argument) {
    if (std::strcmp(argument, "--json") != 0) return false;
    json = true;
    return true;
  };
  if (const char* unknown = SplitArguments(arguments, option, files)) {
    return UsageError("unknown option for info", unknown);
  }
  if (files.empty()) return UsageError("info needs at least one FILE");
  int exitStatus = EXIT_DONE;
  for (const char* path : files) {
    const TgaInfo info = ReadTgaHeader(path);
    const std::string why =
        info.status == TgaStatus::CannotOpen ? OpenFailure(path) : std::string(TgaStatusText(info.status));
    const ViewerVerdict viewer = JudgeForViewer(path, info);
    const TgaMetadata metadata = ReadTgaMetadata(path);
    if (json) {
      PrintJson(path, info, why, viewer, metadata);
    } else {
      PrintText(path, info, why, viewer, metadata);
    }
    if (!Readable(info.status)) {
      std::fflush(stdout);
      std::fprintf(stderr, "morvane-tga: %s: %s\n", path, why.c_str());
      exitStatus = EXIT_FILE_ERROR;
    }
  }
  if (std::fflush(stdout) != 0) return EXIT_FILE_ERROR;
  return exitStatus;
}

}  // namespace morvane::cli
