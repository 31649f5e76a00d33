// Every shared fixture file through the general reader's rules (the reference decoder, which the other
// tests hold the reader against), stb_image and Pillow, all normalised to the rules' layout: top row first,
// R G B A or grey and alpha, colour maps applied. Where a peer answers otherwise, the difference must be one
// listed below, with its cause; any other fails.

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "general_files.h"
#include "tests/support/file_contents.h"
#include "tests/support/tga_general_reference.h"

namespace {

using namespace general_files;
using morvane::TgaRowOrder;

// One decoder's answer in a form both peers share, so that Difference can treat them alike. A
// default-made value stands for a refusal. The other fields count only when `read` is true: a
// Pillow answer cut short leaves its sizes filled in with `read` still false.
struct PeerImage {
  bool read = false;
  unsigned channels = 0, width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

// stb_image's answer, converted to `wanted` channels (0: as the file has them).
PeerImage ReadWithStb(const std::vector<std::uint8_t>& bytes, int wanted = 0) {
  PeerImage image;
  int width = 0, height = 0, channels = 0;
  // The deleter gives the buffer back to stb_image on either way out of the function. On a refusal
  // the pointer is null and unique_ptr does not call the deleter.
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels, wanted), stbi_image_free);
  if (!pixels) return image;
  // stb_image reports the file's own channel count even when it was asked to convert, while the
  // buffer has the wanted count. For a 3-channel file asked for as 4, `channels` comes back as 3,
  // and without this line only three quarters of the buffer would be copied.
  if (wanted != 0) channels = wanted;
  image = {true, unsigned(channels), unsigned(width), unsigned(height), {}};
  // The cast on the first factor makes the whole product std::size_t, so a large picture's byte
  // count is not worked out in int.
  image.pixels.assign(pixels.get(), pixels.get() + std::size_t(width) * height * channels);
  return image;
}

// Pillow's answers for all files, from one run of the helper script.
std::vector<PeerImage> ReadWithPillow(const std::vector<fs::path>& files) {
  // All paths go into one command line, so the interpreter starts once instead of once per file.
  // The order of the arguments matters: answers carry no file name and are matched to files by
  // position alone. The single quotes keep a path with spaces together as one argument.
  std::string command = std::string("'") + MORVANE_PILLOW_PYTHON + "' '" + MORVANE_PILLOW_SCRIPT + "'";
  for (const fs::path& file : files) command += " '" + file.string() + "'";
  // A stream from popen must be closed with pclose, which also waits for the child process to end;
  // hence the deleter.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  // Sized before anything can go wrong, so the result has one entry per file on every return and
  // entry i belongs to files[i]. Files that get no answer keep the default, a refusal.
  std::vector<PeerImage> images(files.size());
  if (!pipe) return images;
  for (PeerImage& image : images) {
    char line[256];
    // The output ended early: this file and those after it stay refused.
    if (!std::fgets(line, sizeof line, pipe.get())) break;
    unsigned long long size = 0;
    // Anything but OK with four numbers counts as a refusal. Only that one line is consumed for
    // it, so the next line read must be the next file's answer; a refusal that took two lines
    // would shift all later answers by one file.
    if (std::sscanf(line, "OK %u %u %u %llu", &image.channels, &image.width, &image.height, &size) != 4) continue;
    image.pixels.resize(size);
    // The pixel bytes follow the line's newline directly, and exactly `size` of them must be taken
    // for the next fgets to start at an answer line. After "OK 3 2 2 12", for example, 12 raw
    // bytes are read. A short read leaves `read` false, so a partial picture is never compared.
    image.read = std::fread(image.pixels.data(), 1, size, pipe.get()) == size;
  }
  return images;
}

// Indexed by the status's integer value in RulesGive, so the names must stand in the order of
// TgaStatus's values and cover each of them.
const char* const STATUS_NAMES[] = {"Ok",          "Truncated",   "CannotOpen", "NotTga",
                                    "Unsupported", "TooLarge",    "OutOfMemory", "Changed"};

// What the rules give for a file, in a few words.
std::string RulesGive(const GeneralReference& rules) {
  return std::string(STATUS_NAMES[int(rules.info.status)]) + ", " + std::to_string(rules.info.width) + " x " +
         std::to_string(rules.info.height) + " x " + std::to_string(rules.info.channels);
}

// How a peer's answer differs from the rules', in a few words (the rules' value of a differing byte in
// `rulesByte`); empty when it does not.
std::string Difference(const GeneralReference& rules, const PeerImage& peer, std::string& rulesByte) {
  // Where the rules return no image, a peer that refuses too agrees with them, and no size or
  // pixel is looked at.
  if (!rules.Returned()) return peer.read ? "reads it" : "";
  if (!peer.read) return "refuses it";
  // Size and channel count are settled before the pixels, because the loop below uses one index
  // for both buffers. With another width or channel count the same index would mean another pixel.
  if (peer.width != rules.info.width || peer.height != rules.info.height) {
    return "size " + std::to_string(peer.width) + " x " + std::to_string(peer.height);
  }
  if (peer.channels != rules.info.channels) return std::to_string(peer.channels) + " channels";
  const std::vector<std::uint8_t> want = rules.Image(TgaRowOrder::TopFirst);
  std::size_t differing = 0, first = want.size();
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (peer.pixels[i] == want[i]) continue;
    // The old value of the counter is tested, so `first` is set at the first differing byte and
    // kept from then on, while the count goes on.
    if (differing++ == 0) first = i;
  }
  if (differing == 0) return "";
  // Takes the byte index apart into a place in the picture. With 3 channels and a width of 4, byte
  // 17 is in pixel 17 / 3 = 5, which is row 1, column 1, and 17 % 3 = 2 gives channel 2.
  const std::size_t pixel = first / rules.info.channels;
  const std::string where = "row " + std::to_string(pixel / rules.info.width) + " column " +
                            std::to_string(pixel % rules.info.width) + " channel " +
                            std::to_string(first % rules.info.channels);
  // Set only for differing pixels; for a refusal, a size or a channel count the caller's string
  // stays as it was. The leading semicolon lets the caller append it straight after RulesGive's
  // text.
  rulesByte = "; " + std::to_string(want[first]) + " at " + where;
  return std::to_string(differing) + " of " + std::to_string(want.size()) + " bytes differ; " +
         std::to_string(peer.pixels[first]) + " at " + where;
}

// One permitted disagreement. `peer` and `file` must be spelled exactly as the test below forms
// its keys: the peer's name as in its loop, and the path as ShortName gives it. `cause` should be
// one of the constants below, since one of them is recognised by its address.
struct KnownDifference {
  const char* peer;
  const char* file;
  const char* cause;
};

// The known ways the peers differ from the rules, once each.
constexpr const char* STB_RIGHT_TO_LEFT = "ignores right-to-left rows (descriptor bit 4): each row comes out mirrored";
// With a first index of 10, for example, index 12 means entry 2 by the rules, but entry 12 here.
constexpr const char* STB_FIRST_INDEX = "ignores the colour map's first index: index i gives entry i, not i - first";
constexpr const char* STB_PAST_MAP = "gives an index past the colour map a colour of the map; the rules give 0";
constexpr const char* STB_MAP_IN_TRUE_COLOUR = "refuses a true-colour file that carries a colour map; the rules skip the map";
constexpr const char* STB_HUGE = "refuses a header claiming more pixels than it allocates; the rules give the image, Truncated, zeros past the data";
constexpr const char* STB_ODD_DEPTH = "reads a pixel depth that no TGA file has; the rules refuse it (NotTga)";
constexpr const char* STB_CUT = "gives its own values for a cut value or the pixels past the data; the rules give 0";
// What memory held shows, so on some runs the pixels happen to be 0 and there is no difference.
constexpr const char* STB_UNSET = "leaves the pixels past the end of the data as the memory held them; the rules give 0";
constexpr const char* STB_FOOTER = "takes the footer as run-length packets of a cut file; the rules never do";
constexpr const char* PIL_CUT = "refuses a file whose pixel data ends early; the rules give it, Truncated";
// In a picture 10 wide, a packet of 6 pixels starting at column 7 crosses: 3 pixels end one row
// and 3 begin the next.
constexpr const char* PIL_CROSS_ROWS = "refuses run-length packets that cross a row's end";
// In a picture of 10 pixels, a packet of 8 starting at pixel 6 is such a one: the rules keep its
// first 4 pixels.
constexpr const char* PIL_PAST_END = "refuses a packet that runs past the last pixel; the rules cut it there";
constexpr const char* PIL_MAP32 = "does not read colour maps of 32-bit entries";
constexpr const char* PIL_INDEX16 = "does not read 16-bit colour-map indices";
constexpr const char* PIL_MAP15 = "gives the indices as grey where the colour map has 15-bit entries";
constexpr const char* PIL_TRUE15 = "does not take 15-bit true colour for a TGA file";
constexpr const char* PIL_HUGE = "refuses more pixels than its decompression-bomb limit; the rules give the image, Truncated";
constexpr const char* PIL_UNUSED_MAP = "gives other pixels for a 16-bit true-colour file that carries a colour map";
constexpr const char* PIL_NO_MAP = "reads a colour-mapped file without a colour map (its indices as grey); the rules refuse it (Unsupported)";
// A first index of 200 with 100 entries, for example, reaches 299.
constexpr const char* PIL_MAP_PAST_255 = "refuses a colour map whose first index and length reach past 255";

// The files that show them.
const KnownDifference KNOWN[] = {
    {"stb_image", "tga-corpus/gdk-pixbuf/gtk-logo-16bpp-bottom-right.tga.disabled", STB_RIGHT_TO_LEFT},
    {"stb_image", "tga-corpus/gdk-pixbuf/gtk-logo-16bpp-top-right.tga.disabled", STB_RIGHT_TO_LEFT},
    {"stb_image", "tga-corpus/gdk-pixbuf/gtk-logo-24bpp-bottom-right.tga", STB_RIGHT_TO_LEFT},
    {"stb_image", "tga-corpus/gdk-pixbuf/gtk-logo-24bpp-top-right.tga", STB_RIGHT_TO_LEFT},
    {"stb_image", "tga-corpus/gdk-pixbuf/gtk-logo-32bpp-bottom-right.tga", STB_RIGHT_TO_LEFT},
    {"stb_image", "tga-corpus/gdk-pixbuf/gtk-logo-32bpp-top-right.tga", STB_RIGHT_TO_LEFT},
    {"stb_image", "tga-corpus/gdk-pixbuf/gtk-logo-cmap-8bpp-bottom-right.tga.disabled", STB_RIGHT_TO_LEFT},
    {"stb_image", "tga-corpus/gdk-pixbuf/gtk-logo-cmap-8bpp-top-right.tga", STB_RIGHT_TO_LEFT},
    {"stb_image", "tga-corpus/gdk-pixbuf/gtk-logo-cmap-rle-8bpp-bottom-right.tga.disabled", STB_RIGHT_TO_LEFT},
    {"stb_image", "tga-corpus/gdk-pixbuf/gtk-logo-cmap-rle-8bpp-top-right.tga", STB_RIGHT_TO_LEFT},
    {"stb_image", "tga-corpus/gdk-pixbuf/gtk-logo-gray-16bpp-bottom-right.tga", STB_RIGHT_TO_LEFT},
    {"stb_image", "tga-corpus/gdk-pixbuf/gtk-logo-gray-16bpp-top-right.tga", STB_RIGHT_TO_LEFT},
    {"stb_image", "tga-corpus/gdk-pixbuf/gtk-logo-gray-8bpp-bottom-right.tga", STB_RIGHT_TO_LEFT},
    {"stb_image", "tga-corpus/gdk-pixbuf/gtk-logo-gray-8bpp-top-right.tga", STB_RIGHT_TO_LEFT},
    {"stb_image", "tga-corpus/gdk-pixbuf/gtk-logo-gray-rle-16bpp-bottom-right.tga", STB_RIGHT_TO_LEFT},
    {"stb_image", "tga-corpus/gdk-pixbuf/gtk-logo-gray-rle-16bpp-top-right.tga", STB_RIGHT_TO_LEFT},
    {"stb_image", "tga-corpus/gdk-pixbuf/gtk-logo-gray-rle-8bpp-bottom-right.tga", STB_RIGHT_TO_LEFT},
    {"stb_image", "tga-corpus/gdk-pixbuf/gtk-logo-gray-rle-8bpp-top-right.tga", STB_RIGHT_TO_LEFT},
    {"stb_image", "tga-corpus/gdk-pixbuf/gtk-logo-rle-24bpp-bottom-right.tga", STB_RIGHT_TO_LEFT},
    {"stb_image", "tga-corpus/gdk-pixbuf/gtk-logo-rle-24bpp-top-right.tga", STB_RIGHT_TO_LEFT},
    {"stb_image", "tga-corpus/gdk-pixbuf/gtk-logo-rle-32bpp-bottom-right.tga", STB_RIGHT_TO_LEFT},
    {"stb_image", "tga-corpus/gdk-pixbuf/gtk-logo-rle-32bpp-top-right.tga", STB_RIGHT_TO_LEFT},
    {"stb_image", "tga-corpus/image-rs/bottom_right.tga", STB_RIGHT_TO_LEFT},
    {"stb_image", "tga-corpus/image-rs/top_right.tga", STB_RIGHT_TO_LEFT},
    {"stb_image", "tga-corpus/kimageformats/bottom_right.tga", STB_RIGHT_TO_LEFT},
    {"stb_image", "tga-corpus/kimageformats/top_right.tga", STB_RIGHT_TO_LEFT},
    {"stb_image", "tga-corpus/megazeux/tga_32bpp_rtl.tga", STB_RIGHT_TO_LEFT},
    {"stb_image", "tga-corpus/megazeux/tga_32bpp_rtl_ttb.tga", STB_RIGHT_TO_LEFT},
    {"stb_image", "tga-corpus/pillow/rgb32rle_bottom_right.tga", STB_RIGHT_TO_LEFT},
    {"stb_image", "tga-corpus/pillow/rgb32rle_top_right.tga", STB_RIGHT_TO_LEFT},
    {"stb_image", "tga-corpus/serenity/square-bottom-right.tga", STB_RIGHT_TO_LEFT},
    {"stb_image", "tga-corpus/serenity/square-top-right.tga", STB_RIGHT_TO_LEFT},
    {"stb_image", "tga-corpus/openimageio/crash5.tga", STB_RIGHT_TO_LEFT},
    {"stb_image", "tga-corpus/image-rs/cmap_offset.tga", STB_FIRST_INDEX},
    {"stb_image", "tga-corpus/openimageio/crash1708.tga", STB_FIRST_INDEX},
    {"stb_image", "tga-corpus/gdk-pixbuf/colormap-too-small.tga.disabled", STB_PAST_MAP},
    {"stb_image", "tga-corpus/image-rs/b5-unused-cmap.tga", STB_MAP_IN_TRUE_COLOUR},
    {"stb_image", "tga-corpus/image-rs/slice-copy-length.tga", STB_MAP_IN_TRUE_COLOUR},
    {"stb_image", "tga-corpus/libgd/colormap_bits_stack_oob.tga", STB_MAP_IN_TRUE_COLOUR},
    {"stb_image", "tga-corpus/gdk-pixbuf/overflow.tga", STB_HUGE},
    {"stb_image", "tga-corpus/openimageio/crash-bomb-65535.tga", STB_HUGE},
    {"stb_image", "tga-corpus/openimageio/crash1.tga", STB_HUGE},
    {"stb_image", "tga-corpus/openimageio/crash3952.tga", STB_HUGE},
    {"stb_image", "tga-corpus/libgd/bug00247.tga", STB_ODD_DEPTH},
    {"stb_image", "tga-corpus/image-rs/overfull-image.tga", STB_CUT},
    {"stb_image", "tga-corpus/libgd/heap_overflow.tga", STB_CUT},
    {"stb_image", "tga-corpus/libgd/heap_overflow_1.tga", STB_CUT},
    {"stb_image", "tga-corpus/openimageio/crash6.tga", STB_FOOTER},
    {"Pillow", "tga-corpus/gdk-pixbuf/androstanRezeptor.tga", PIL_CUT},
    {"stb_image", "tga-corpus/gdk-pixbuf/androstanRezeptor.tga", STB_UNSET},
    {"Pillow", "tga-corpus/image-rs/overfull-image.tga", PIL_CUT},
    {"Pillow", "tga-corpus/image-rs/slice-copy-length.tga", PIL_CUT},
    {"Pillow", "tga-corpus/libgd/colormap_bits_stack_oob.tga", PIL_CUT},
    {"Pillow", "tga-corpus/libgd/heap_overflow.tga", PIL_CUT},
    {"Pillow", "tga-corpus/libgd/heap_overflow_1.tga", PIL_CUT},
    {"Pillow", "tga-corpus/pillow/cross_scan_line_truncated.tga", PIL_CUT},
    {"Pillow", "tga-corpus/image-rs/bottom_left.tga", PIL_CROSS_ROWS},
    {"Pillow", "tga-corpus/image-rs/bottom_right.tga", PIL_CROSS_ROWS},
    {"Pillow", "tga-corpus/image-rs/top_left.tga", PIL_CROSS_ROWS},
    {"Pillow", "tga-corpus/image-rs/top_right.tga", PIL_CROSS_ROWS},
    {"Pillow", "tga-corpus/libgd/heap_overflow_2.tga", PIL_CROSS_ROWS},
    {"Pillow", "tga-corpus/openimageio/crash1707.tga", PIL_CROSS_ROWS},
    {"Pillow", "tga-corpus/openimageio/crash6.tga", PIL_CROSS_ROWS},
    {"Pillow", "tga-corpus/gdk-pixbuf/rle-too-many-pixels-2.tga.disabled", PIL_PAST_END},
    {"Pillow", "tga-corpus/libgd/bug00248a.tga", PIL_PAST_END},
    {"Pillow", "tga-corpus/gdk-pixbuf/colormap-too-small.tga.disabled", PIL_MAP32},
    {"Pillow", "tga-corpus/kimageformats/Format_Indexed8.tga", PIL_MAP32},
    {"Pillow", "tga-corpus/kimageformats/colormapped.tga", PIL_MAP32},
    {"Pillow", "tga-corpus/megazeux/tga_idx8_32bpp.tga", PIL_MAP32},
    {"Pillow", "tga-corpus/megazeux/tga_idx8_32bpp_rle.tga", PIL_MAP32},
    {"Pillow", "tga-corpus/megazeux/tga_idx8_32bpp_ttb.tga", PIL_MAP32},
    {"Pillow", "tga-corpus/megazeux/tga_idx8_32bpp_ttb_rle.tga", PIL_MAP32},
    {"Pillow", "tga-corpus/megazeux/tga_idx16_32bpp.tga", PIL_INDEX16},
    {"Pillow", "tga-corpus/megazeux/tga_idx16_32bpp_rle.tga", PIL_INDEX16},
    {"Pillow", "tga-corpus/megazeux/tga_idx16_32bpp_ttb.tga", PIL_INDEX16},
    {"Pillow", "tga-corpus/megazeux/tga_idx16_32bpp_ttb_rle.tga", PIL_INDEX16},
    {"Pillow", "tga-corpus/image-rs/b5-cmap.tga", PIL_MAP15},
    {"Pillow", "tga-corpus/megazeux/tga_idx8_15bpp.tga", PIL_MAP15},
    {"Pillow", "tga-corpus/megazeux/tga_15bpp.tga", PIL_TRUE15},
    {"Pillow", "tga-corpus/gdk-pixbuf/overflow.tga", PIL_HUGE},
    {"Pillow", "tga-corpus/openimageio/crash-bomb-65535.tga", PIL_HUGE},
    {"Pillow", "tga-corpus/openimageio/crash1.tga", PIL_HUGE},
    {"Pillow", "tga-corpus/openimageio/crash3952.tga", PIL_HUGE},
    {"Pillow", "tga-corpus/image-rs/b5-unused-cmap.tga", PIL_UNUSED_MAP},
    {"Pillow", "tga-corpus/gdk-pixbuf/colormap-image-without-colormap.tga", PIL_NO_MAP},
    {"Pillow", "tga-corpus/openimageio/crash1708.tga", PIL_MAP_PAST_255},
};

// Checks the list in both directions: a difference that is not listed fails, and so does a listed
// one that no longer shows. A decoder change that removes a difference therefore needs its entry
// in KNOWN removed too.
TEST(GeneralPeers, EveryFileAgreesWithStbAndPillowButForTheKnownDifferences) {
  const std::vector<fs::path> files = SharedTgaFiles();
  if (files.empty()) GTEST_SKIP() << "no shared fixtures at " << SHARED_FIXTURES;
  // Run once for all files before the loop, which then picks the answers by the same index as
  // `files`.
  const std::vector<PeerImage> pillow = ReadWithPillow(files);
  // The keys are std::string, so lookups compare the text and not the addresses of the literals. A
  // peer has one cause per file: a second entry for the same pair would replace the first.
  std::map<std::pair<std::string, std::string>, const char*> known;
  for (const KnownDifference& k : KNOWN) known[{k.peer, k.file}] = k.cause;
  std::set<std::pair<std::string, std::string>> seen;
  std::string table = "| file | peer | what it gives | what the rules give | why |\n|---|---|---|---|---|\n";
  int pillowRead = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string name = ShortName(files[i]);
    SCOPED_TRACE(name);
    const std::vector<std::uint8_t> bytes = ReadFileBytes(files[i]);
    const GeneralReference rules = DecodeGeneralReference(bytes);
    pillowRead += pillow[i].read;
    // Both pairs deduce to the same type, const char* and PeerImage, which the braced list needs.
    // stb_image decodes here, file by file, while Pillow's answer is copied from the earlier run.
    for (const auto& [peer, image] : {std::pair{"stb_image", ReadWithStb(bytes)}, std::pair{"Pillow", pillow[i]}}) {
      std::string rulesByte;
      const std::string difference = Difference(rules, image, rulesByte);
      if (difference.empty()) continue;
      const auto found = known.find({peer, name});
      // An expectation and not an assertion, so the loop goes on and the table gets a row for each
      // difference, with "unknown" as the cause of an unlisted one.
      EXPECT_TRUE(found != known.end()) << peer << " differs from the rules: " << difference;
      seen.insert({peer, name});
      table += "| " + name + " | " + peer + " | " + difference + " | " + RulesGive(rules) + rulesByte + " | " +
               (found == known.end() ? "unknown" : found->second) + " |\n";
    }
  }
  // Pillow ran: it reads most of these files.
  EXPECT_GT(pillowRead, int(files.size()) / 2);
  // A listed file that is absent from the folders fails here as well, since it was never seen to
  // differ.
  for (const KnownDifference& k : KNOWN) {
    // Compares pointers, which works because the entries in KNOWN use the constant itself. Such an
    // entry still permits the difference when it shows; it just does not demand it.
    if (k.cause == STB_UNSET) continue;
    EXPECT_TRUE(seen.count({k.peer, k.file})) << k.peer << " no longer differs on " << k.file;
  }
  // Optional output for a reader: the table is written only when the variable is set, replacing
  // the file it names. Failed expectations above do not prevent it, so it can be used to look into
  // them. A path that cannot be opened fails the test.
  if (const char* out = std::getenv("MORVANE_PEER_TABLE")) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(out, "w"), std::fclose);
    ASSERT_TRUE(file);
    std::fputs(table.c_str(), file.get());
  }
}

// Programs ported from stb_image ask for a channel count: on every file stb_image reads as the rules do,
// each count it converts to gives the same bytes as ReadTga's (alpha as stored, which stb_image keeps).
TEST(GeneralPeers, ChannelCountsAsStbImageConvertsThem) {
  const std::vector<fs::path> files = SharedTgaFiles();
  if (files.empty()) GTEST_SKIP() << "no shared fixtures at " << SHARED_FIXTURES;
  int compared = 0;
  for (const fs::path& file : files) {
    SCOPED_TRACE(ShortName(file));
    const std::vector<std::uint8_t> bytes = ReadFileBytes(file);
    const GeneralReference rules = DecodeGeneralReference(bytes);
    std::string rulesByte;
    // Only files decoded in full, and alike without conversion, go on. Otherwise the known
    // differences, such as mirrored rows, would turn up again here as conversion errors.
    // Difference wants a string for the rules' byte, which is not used here.
    if (rules.info.status != morvane::TgaStatus::Ok || !Difference(rules, ReadWithStb(bytes), rulesByte).empty()) continue;
    for (std::uint8_t channels = 1; channels <= 4; ++channels) {
      SCOPED_TRACE("channels " + std::to_string(channels));
      const PeerImage stb = ReadWithStb(bytes, channels);
      const morvane::TgaImage image = morvane::ReadTga(
          bytes.data(), bytes.size(), {.channels = channels, .undeclaredAlpha = morvane::TgaUndeclaredAlpha::AsStored});
      // Both must have given an image before the comparison below reads through their pointers.
      ASSERT_TRUE(stb.read && image.pixels);
      // std::equal takes its length from stb_image's buffer alone and reads as many bytes from
      // ReadTga's, so the size is asserted first. A 128 x 128 picture with 2 channels must have
      // 32768 bytes.
      ASSERT_EQ(stb.pixels.size(), std::size_t(image.info.width) * image.info.height * channels);
      EXPECT_TRUE(std::equal(stb.pixels.begin(), stb.pixels.end(), image.pixels.get()));
    }
    ++compared;
  }
  // Keeps the filter above from quietly emptying the test. With 30 files, 30 / 3 = 10, so at least
  // 11 must have been compared.
  EXPECT_GT(compared, int(files.size()) / 3);
}

}  // namespace
