// `morvane-tga info`: the general reader's view of each file's header beside the viewer's.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/messages.h"
#include "image/tga.h"
#include "image/tga_header.h"
#include "image/tga_read_counted.h"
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
    case TgaStatus::Changed: return "Changed";
  }
  return "Unknown";
}

const char* AlphaName(TgaAlpha alpha) {
  switch (alpha) {
    case TgaAlpha::None: return "none";
    case TgaAlpha::Straight: return "straight";
    case TgaAlpha::Premultiplied: return "premultiplied";
    case TgaAlpha::Undeclared: return "undeclared";
  }
  return "unknown";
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

// What reading a file's pixel data adds to what its header says: whether the data is cut short, which only
// decoding tells of run-length data, and what convert needs to convert it. Pictures past convert's limit
// are not read.
struct Decoded {
  bool convertible = false;  // within convert's limit
  bool force = false;        // convert needs --force for it
};

Decoded DecodeForConvert(const char* path, TgaInfo& info) {
  Decoded decoded;
  const std::uint64_t claimed = std::uint64_t(info.width) * info.height;
  decoded.convertible = claimed <= CONVERT_MAX_PIXELS;
  if (!decoded.convertible) return decoded;
  TgaOptions options;
  options.maxPixels = CONVERT_MAX_PIXELS;
  std::uint64_t supplied = 0;
  const TgaImage image = detail::ReadTgaCounted(path, options, supplied);
  if (!image.pixels) return decoded;
  info.status = image.info.status;
  decoded.force = NeedsForce(info.status == TgaStatus::Truncated, supplied, claimed);
  return decoded;
}

// What the viewer does with a file the general reader reads, by the viewer's reader's own rules
// (tga_header.h): its footer, type and depth through ReadTgaInfo, the rest from the header's fields.
struct ViewerVerdict {
  const char* verdict = "shows it";  // "shows it", "shows it wrongly" or "does not show it"
  std::vector<std::string> reasons;
  bool fixable = false;  // what convert writes, the viewer shows as the general reader reads it
  bool force = false;    // convert needs --force for it
};

ViewerVerdict JudgeForViewer(const char* path, const TgaInfo& info, const Decoded& decoded) {
  ViewerVerdict result;
  result.force = decoded.force;
  const bool convertible = decoded.convertible;
  const bool truncated = info.status == TgaStatus::Truncated;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::int8_t bytesPerPixel = 0;
  const bool depthTaken = detail::StrictAcceptsDepth(info.pixelDepth);
  if (!ReadTgaInfo(path, width, height, bytesPerPixel)) {
    result.verdict = "does not show it";
    result.fixable = convertible;
    // The general reader takes the footer without its signature's zero too; the viewer's does not.
    if (!info.hasFooter) {
      result.reasons.emplace_back("no TGA 2.0 footer");
    } else if (depthTaken) {
      result.reasons.emplace_back("its footer's signature lacks the final zero byte");
    }
    if (!depthTaken) result.reasons.push_back(std::to_string(info.pixelDepth) + "-bit pixels");
    return result;
  }
  if (width == 0 || height == 0) {
    // Nothing to show, and nothing a conversion could add.
    result.verdict = "does not show it";
    result.reasons.emplace_back("empty image");
    return result;
  }
  const bool colourMapped = detail::IsColourMappedType(info.imageType);
  if (colourMapped) result.reasons.emplace_back("colour map shown as indices");
  if (!colourMapped && detail::StrictBytesPerPixel(info.pixelDepth) == 1 && info.pixelDepth != 8) {
    result.reasons.push_back(std::to_string(info.pixelDepth) + "-bit pixels shown as single bytes");
  }
  // The viewer draws the first row it gets at the bottom. Raw rows come as stored, run-length rows
  // reversed, whatever the origin bit says: only bottom-first raw and top-first run-length files come out
  // upright.
  if (height > 1 && !detail::StrictRunLength(info.imageType) && info.topFirst) {
    result.reasons.emplace_back("origin ignored, so it shows upside down");
  }
  if (height > 1 && detail::StrictRunLength(info.imageType) && !info.topFirst) {
    result.reasons.emplace_back("run-length rows come back reversed, so it shows upside down");
  }
  if (width > 1 && info.rightToLeft) result.reasons.emplace_back("rows stored right to left, so it shows mirrored");
  // The viewer's reader takes the footer for pixel data.
  if (truncated) result.reasons.emplace_back("pixel data cut short, so the footer shows as pixels");
  if (!result.reasons.empty()) {
    result.verdict = "shows it wrongly";
    result.fixable = convertible;
  }
  return result;
}

// The command that makes a file the viewer shows, for a verdict that needs one; empty otherwise.
std::string FixCommand(const std::string& name, const ViewerVerdict& viewer) {
  if (!viewer.fixable) return {};
  return "morvane-tga convert " + ShellWord(name) + " texture.tga" + (viewer.force ? " --force" : "");
}

std::string Joined(const std::vector<std::string>& reasons) {
  std::string text;
  for (const auto& reason : reasons) text += (text.empty() ? "" : "; ") + reason;
  return text;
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

void PrintText(const char* path, const TgaInfo& info, const ViewerVerdict& viewer, const TgaMetadata& metadata) {
  const std::string name = TextName(path);
  std::string line = name + ": ";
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
  line += std::string("; viewer: ") + viewer.verdict;
  if (!viewer.reasons.empty()) line += " (" + Joined(viewer.reasons) + ")";
  if (viewer.fixable) line += "; to fix: " + FixCommand(name, viewer);
  std::printf("%s\n", line.c_str());
}

void PrintJson(const char* path, const TgaInfo& info, const ViewerVerdict& viewer, const TgaMetadata& metadata) {
  std::string reasons;
  for (const auto& reason : viewer.reasons) reasons += (reasons.empty() ? "" : ",") + JsonString(reason);
  std::printf(
      "{%s,\"status\":\"%s\",\"message\":%s,\"width\":%u,\"height\":%u,\"channels\":%u,"
      "\"fileChannels\":%u,\"attributeBits\":%u,\"alpha\":\"%s\","
      "\"imageType\":%u,\"pixelDepth\":%u,\"colourMapDepth\":%u,\"topFirst\":%s,\"rightToLeft\":%s,"
      "\"hasFooter\":%s,\"viewer\":%s,\"viewerReasons\":[%s],\"viewerFix\":%s%s}\n",
      JsonFileMembers(path).c_str(), StatusName(info.status), JsonString(TgaStatusText(info.status)).c_str(),
      info.width, info.height, info.channels, info.fileChannels, info.attributeBits, AlphaName(info.alpha),
      info.imageType, info.pixelDepth, info.colourMapDepth,
      info.topFirst ? "true" : "false", info.rightToLeft ? "true" : "false", info.hasFooter ? "true" : "false",
      JsonString(viewer.verdict).c_str(), reasons.c_str(), JsonString(FixCommand(path, viewer)).c_str(),
      MetadataJson(metadata).c_str());
}

// A file that cannot be read: its name, the status and why, and nothing the reader did not find.
void PrintJsonFailure(const char* path, const TgaInfo& info, int error, const std::string& why) {
  const std::string systemError = error != 0 ? ",\"systemError\":" + std::to_string(error) : std::string();
  std::printf("{%s,\"status\":\"%s\",\"reason\":%s%s}\n", JsonFileMembers(path).c_str(), StatusName(info.status),
              JsonString(why).c_str(), systemError.c_str());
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
    TgaInfo info = ReadTgaHeader(path);
    if (Readable(info.status)) {
      const Decoded decoded = DecodeForConvert(path, info);
      const ViewerVerdict viewer = JudgeForViewer(path, info, decoded);
      const TgaMetadata metadata = ReadTgaMetadata(path);
      if (json) {
        PrintJson(path, info, viewer, metadata);
      } else {
        PrintText(path, info, viewer, metadata);
      }
      continue;
    }
    // One message, on standard error; with --json, the file's object too, as the answer for it.
    const int error = OpenError(info, path);
    const std::string why = ReadFailure(info, error);
    if (json) PrintJsonFailure(path, info, error, why);
    std::fflush(stdout);
    std::fprintf(stderr, "morvane-tga: %s: %s\n", TextName(path).c_str(), why.c_str());
    exitStatus = EXIT_FILE_ERROR;
  }
  if (std::fflush(stdout) != 0) return EXIT_FILE_ERROR;
  return exitStatus;
}

}  // namespace morvane::cli
