// Says what the header of every .tga file in a folder holds, in name order, without decoding any pixels:
// ReadTgaHeader reads the footer and the header alone and allocates nothing.
#include <morvane/image/tga.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: folder_headers FOLDER\n");
    return 2;
  }
  std::vector<std::filesystem::path> files;
  try {
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(argv[1])) {
      if (entry.path().extension() == ".tga" || entry.path().extension() == ".TGA") files.push_back(entry.path());
    }
  } catch (const std::filesystem::filesystem_error& error) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.code().message().c_str());
    return 1;
  }
  std::sort(files.begin(), files.end());

  int result = 0;  // 1 once any file is refused
  for (const std::filesystem::path& file : files) {
    const morvane::TgaInfo info = morvane::ReadTgaHeader(file.string().c_str());
    const std::string name = file.filename().string();
    if (info.status != morvane::TgaStatus::Ok && info.status != morvane::TgaStatus::Truncated) {
      std::printf("%s: %s\n", name.c_str(), morvane::TgaStatusText(info.status));
      result = 1;
    } else {
      std::printf("%s: %u x %u, %u channel%s%s\n", name.c_str(), unsigned(info.width), unsigned(info.height),
                  unsigned(info.channels), info.channels == 1 ? "" : "s",
                  info.status == morvane::TgaStatus::Truncated ? ", ends early" : "");
    }
  }
  return result;
}
