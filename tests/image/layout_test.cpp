// The image's layout rules, on fixture images linked from fixtures/startup.S and
// fixtures/texts.cpp with a synthetic stream behind them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "elf_read.h"

namespace {

using image_test::symbol;

// Filled by main before the tests run. Looking up an option that was not given yields an empty
// string.
std::map<std::string, std::string> opt;
// Subtracting this from a symbol's address gives the byte's index in loader.bin.
constexpr uint32_t link_address = 0x81800000;

struct image {
  std::vector<uint8_t> bin;
  std::vector<uint8_t> stream;
  std::map<std::string, symbol> symbols;
  std::string layout;

  // A missing symbol fails the test but does not stop it; the 0 returned then goes into the
  // caller's further checks.
  uint32_t at(const std::string& name) const {
    auto it = symbols.find(name);
    EXPECT_NE(it, symbols.end()) << name << " missing from the link";
    return it == symbols.end() ? 0 : it->second.value;
  }
};

// which names two options: the build directory itself and, with "-stream" added, the stream the
// image was linked with. Unreadable files come back empty, so the tests check sizes before they
// index.
image load(const std::string& which) {
  const std::string dir = opt[which];
  image i;
  i.bin = image_test::read_file(dir + "/loader.bin");
  i.stream = image_test::read_file(opt[which + "-stream"]);
  i.symbols = image_test::nm_symbols(opt["nm"], dir + "/link/loader.link.elf");
  const auto layout = image_test::read_file(dir + "/loader.layout");
  i.layout.assign(layout.begin(), layout.end());
  return i;
}

// The address form searched for in loader.layout: upper-case digits padded to eight, as in
// 0x81800000.
std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

// occupied is the length plus one for the NUL, rounded up to a multiple of 4: "seven!!" takes 7 +
// 1 = 8, while "eight!!!" takes 8 + 1 = 9 and so 12.
struct text_case {
  const char* name;
  std::string bytes;
  uint32_t occupied;  // text, NUL and filler up to the next 4-byte boundary
};

const text_case texts[] = {
    {"fixture_text_empty", "", 4},  {"fixture_text_4", "four", 8},
    {"fixture_text_5", "five!", 8}, {"fixture_text_6", "six!!!", 8},
    {"fixture_text_7", "seven!!", 8}, {"fixture_text_8", "eight!!!", 12},
};

// Sorts the texts by address, so the test does not depend on the order the linker placed them in.
// The distance to the next start then shows how much room each one takes.
TEST(ImageTexts, EachTextIsAlignedAndFollowedByItsNulAndZeroFiller) {
  const image img = load("aligned");
  ASSERT_FALSE(img.bin.empty());
  std::vector<std::pair<uint32_t, const text_case*>> placed;
  for (const auto& t : texts) placed.push_back({img.at(t.name), &t});
  std::sort(placed.begin(), placed.end());

  for (size_t k = 0; k < placed.size(); ++k) {
    const uint32_t start = placed[k].first;
    const text_case& t = *placed[k].second;
    // Whatever lies next begins where this text's filler ends: the next text, or the stream.
    const uint32_t next = k + 1 < placed.size() ? placed[k + 1].first : img.at("loader_stream_start");
    SCOPED_TRACE(t.name);
    EXPECT_EQ(start % 4, 0u);
    EXPECT_EQ(next - start, t.occupied);
    // Bounding the end of the text keeps the reads below within the image.
    ASSERT_LE(next - link_address, img.bin.size());
    const uint8_t* p = img.bin.data() + (start - link_address);
    EXPECT_EQ(std::string(p, p + t.bytes.size()), t.bytes);
    for (uint32_t b = uint32_t(t.bytes.size()); b < next - start; ++b)
      EXPECT_EQ(p[b], 0) << "byte " << b << " behind the text's start";
  }
}

// The four zeros are the empty text's NUL and its three filler bytes.
TEST(ImageTexts, TextAreaBeginsWithFourZeroBytesOfTheEmptyText) {
  const image img = load("aligned");
  const uint32_t area = img.at("loader_texts_start");
  EXPECT_EQ(img.at("fixture_text_empty"), area);
  ASSERT_LE(area - link_address + 4, img.bin.size());
  const uint8_t* p = img.bin.data() + (area - link_address);
  EXPECT_EQ(std::vector<uint8_t>(p, p + 4), std::vector<uint8_t>(4, 0));
}

TEST(ImageCode, StartupIsTheFirstByteAndGapsBehindRoutinesAreZero) {
  const image img = load("aligned");
  const symbol startup = img.symbols.at("startup");
  const uint32_t next = img.at("boot_main");
  EXPECT_EQ(startup.value, link_address);
  EXPECT_EQ(next % 4, 0u);
  // The fixture's startup is 12 bytes and its next routine 16-byte aligned.
  ASSERT_EQ(startup.size, 12u);
  // Startup's 12 bytes end at offset 12 and the next routine begins at 16, so the loop below
  // checks offsets 12 to 15.
  ASSERT_EQ(next - link_address, 16u);
  for (uint32_t b = startup.size; b < next - link_address; ++b) EXPECT_EQ(img.bin[b], 0) << b;
}

TEST(ImageStream, StreamLiesDirectlyBehindTheTextsAndRunsToTheImagesEnd) {
  for (const char* which : {"aligned", "odd"}) {
    SCOPED_TRACE(which);
    const image img = load(which);
    const uint32_t start = img.at("loader_stream_start");
    const uint32_t end = img.at("loader_stream_end");
    // The prefix option holds the number of bytes expected in front of the stream, the same for
    // both images.
    EXPECT_EQ(start - link_address, std::stoul(opt["prefix"]));
    EXPECT_EQ(start % 4, 0u);
    EXPECT_EQ(end, link_address + img.bin.size());
    // Has to hold before the comparison, which steps back from the image's end by the stream's
    // length.
    ASSERT_EQ(end - start, img.stream.size());
    EXPECT_TRUE(std::equal(img.stream.begin(), img.stream.end(), img.bin.end() - long(img.stream.size())));
    EXPECT_NE(img.layout.find(hex(start) + " .. " + hex(end)), std::string::npos) << img.layout;
  }
}

struct globals_case {
  const char* which;
  size_t image_size;
  uint32_t gap;  // bytes between the image's end and loader_globals
};

// Checks the memory above the image from the bottom up. An image of 259 bytes reaches the next
// multiple of 32 at 288, hence the gap of 29. For the 256-byte image loader_globals is at
// 0x81800100, the stack top at 0x81802120 and the first stack pointer at 0x81802110.
TEST(ImageGlobals, LieOnTheFirst32ByteBoundaryAtOrBehindTheEndWithStackAndWorkAreaAbove) {
  const globals_case cases[] = {
      {"aligned", 256, 0},  // a multiple of 32: loader_globals at the end itself
      {"odd", 259, 29},     // not a multiple of 4
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.which);
    const image img = load(c.which);
    ASSERT_EQ(img.bin.size(), c.image_size);
    const uint32_t end = link_address + uint32_t(img.bin.size());
    const uint32_t globals = img.at("loader_globals");
    EXPECT_EQ(globals % 32, 0u);
    // Unsigned, so globals placed below the image's end would give a huge gap and fail too.
    EXPECT_EQ(globals - end, c.gap);
    EXPECT_EQ(img.at("loader_globals_end"), globals + 32);
    EXPECT_EQ(img.at("loader_stack_top"), globals + 32 + 8192);
    EXPECT_EQ(img.at("loader_first_sp"), globals + 32 + 8192 - 16);
    // The work area starts at the same address as the stack top: the stack grows down from there
    // and the area extends upwards.
    EXPECT_EQ(img.at("prob_work_area"), globals + 32 + 8192);
    EXPECT_NE(img.layout.find(hex(globals)), std::string::npos) << img.layout;
  }
}

// The first check also ties the link_address constant used throughout these tests to the linked
// image's own symbol.
TEST(ImageConstants, FixedAddressesAndTheSerialPortByDefault) {
  const image img = load("aligned");
  EXPECT_EQ(img.at("loader_link_address"), 0x81800000u);
  EXPECT_EQ(img.at("loader_kernel_base"), 0x80060000u);
  EXPECT_EQ(img.at("loader_uart_thr"), 0xB8020000u);
  EXPECT_EQ(img.at("loader_uart_lsr"), 0xB8020014u);
}

TEST(ImageConstants, SerialPortSettingChangesOnlyThePortAddresses) {
  const image standard = load("aligned");
  const image other = load("uart");
  EXPECT_EQ(other.at("loader_uart_thr"), 0xB80003F8u);
  EXPECT_EQ(other.at("loader_uart_lsr"), 0xB8000414u);
  // Equal sizes are required first, because the comparison from the texts onwards reads as many
  // bytes from the standard image as from the other.
  ASSERT_EQ(other.bin.size(), standard.bin.size());
  for (const char* name : {"loader_texts_start", "loader_stream_start", "loader_globals",
                           "loader_stack_top", "prob_work_area"})
    EXPECT_EQ(other.at(name), standard.at(name)) << name;
  // Only the code that loads the port's address differs.
  const uint32_t code = standard.at("loader_texts_start") - link_address;
  EXPECT_TRUE(std::equal(other.bin.begin() + code, other.bin.end(), standard.bin.begin() + code));
  // The code must differ somewhere, or the setting would have changed the symbols without reaching
  // the instructions.
  EXPECT_FALSE(std::equal(other.bin.begin(), other.bin.begin() + code, standard.bin.begin()));
}

}  // namespace

int main(int argc, char** argv) {
  // GoogleTest has to take its own flags out of argv first. They are single arguments, and one
  // left in place would shift the key and value pairs that options reads.
  testing::InitGoogleTest(&argc, argv);
  opt = image_test::options(argc, argv);
  return RUN_ALL_TESTS();
}
