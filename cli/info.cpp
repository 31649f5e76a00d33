// `morvane-tga info`: the general reader's view of each file's header beside the viewer's.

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

// Why the file cannot be opened, in the system's words where it has them.
std::string OpenFailure(const TgaInfo& info) {
  return info.systemError != 0 ? std::strerror(info.systemError) : TgaStatusText(TgaStatus::CannotOpen);
}

void PrintText(const char* path, const TgaInfo& info, const std::string& why, const ViewerVerdict& viewer) {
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
  } else {
    // The reason as a clause of the line, without its full stop.
    line += "cannot be read: " + (!why.empty() && why.back() == '.' ? why.substr(0, why.size() - 1) : why);
  }
  line += std::string("; viewer: ") + viewer.verdict;
  if (!viewer.reasons.empty()) line += " (" + Joined(viewer.reasons) + ")";
  std::printf("%s\n", line.c_str());
}

void PrintJson(const char* path, const TgaInfo& info, const std::string& why, const ViewerVerdict& viewer) {
  std::string reasons;
  for (const auto& reason : viewer.reasons) reasons += (reasons.empty() ? "" : ",") + JsonString(reason);
  std::printf(
      "{\"file\":%s,\"status\":\"%s\",\"message\":%s,\"width\":%u,\"height\":%u,\"channels\":%u,"
      "\"imageType\":%u,\"pixelDepth\":%u,\"colourMapDepth\":%u,\"topFirst\":%s,\"rightToLeft\":%s,"
      "\"hasFooter\":%s,\"viewer\":%s,\"viewerReasons\":[%s]}\n",
      JsonString(path).c_str(), StatusName(info.status), JsonString(why).c_str(), info.width, info.height,
      info.channels, info.imageType, info.pixelDepth, info.colourMapDepth, info.topFirst ? "true" : "false",
      info.rightToLeft ? "true" : "false", info.hasFooter ? "true" : "false", JsonString(viewer.verdict).c_str(),
      reasons.c_str());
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
        info.status == TgaStatus::CannotOpen ? OpenFailure(info) : std::string(TgaStatusText(info.status));
    const ViewerVerdict viewer = JudgeForViewer(path, info);
    if (json) {
      PrintJson(path, info, why, viewer);
    } else {
      PrintText(path, info, why, viewer);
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
