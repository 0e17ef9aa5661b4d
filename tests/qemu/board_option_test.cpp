// The board option touches nothing but the console's two port addresses: the main image
// is the image of its board named explicitly, byte for byte, and the Malta image differs
// from the SoC image of the same kernel only in the instructions that form those addresses.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "elf_read.h"

namespace {

std::map<std::string, std::string> opt;

// The ports, as the boards have them (uncached views).
constexpr uint32_t soc_thr = 0xB8020000, soc_lsr = 0xB8020014;
constexpr uint32_t malta_thr = 0xBF000900, malta_lsr = 0xBF000928;
// The raw image's offset in loader.elf.
constexpr size_t text_offset = 0x1000;

uint32_t word_at(const std::vector<uint8_t>& b, size_t i) {
  return uint32_t(b[i]) << 24 | uint32_t(b[i + 1]) << 16 | uint32_t(b[i + 2]) << 8 | b[i + 3];
}

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

// The high half as lui takes it, for a low half added as a signed 16-bit offset.
uint32_t hi(uint32_t a) { return ((a + 0x8000) >> 16) & 0xFFFF; }
uint32_t lo(uint32_t a) { return a & 0xFFFF; }

// What a changed word forms, if it is one of the two ways MIPS code builds an address:
// "hi" (lui), "thr" or "lsr" (the low half in a load, store or addiu); "" if neither.
std::string address_part(uint32_t soc_word, uint32_t malta_word) {
  if ((soc_word >> 16) != (malta_word >> 16)) return "";  // opcode or registers changed
  const uint32_t op = soc_word >> 26, rs = (soc_word >> 21) & 31;
  const uint32_t a = soc_word & 0xFFFF, b = malta_word & 0xFFFF;
  const bool lui = op == 0x0F && rs == 0;
  const bool low = op == 0x23 /* lw */ || op == 0x2B /* sw */ || op == 0x09 /* addiu */;
  const std::pair<const char*, std::pair<uint32_t, uint32_t>> ports[] = {
      {"thr", {soc_thr, malta_thr}}, {"lsr", {soc_lsr, malta_lsr}}};
  for (const auto& [name, addr] : ports) {
    if (lui && a == hi(addr.first) && b == hi(addr.second)) return "hi";
    if (low && a == lo(addr.first) && b == lo(addr.second)) return name;
  }
  return "";
}

TEST(BoardOption, MainImageIsTheImageOfItsBoardNamedExplicitly) {
  for (const char* file : {"loader.bin", "loader.elf"}) {
    SCOPED_TRACE(file);
    const auto main = image_test::read_file(opt["main"] + "/" + file);
    const auto named = image_test::read_file(opt["named"] + "/" + file);
    ASSERT_FALSE(main.empty());
    ASSERT_EQ(main.size(), named.size());
    size_t first = 0;
    while (first < main.size() && main[first] == named[first]) ++first;
    EXPECT_EQ(first, main.size()) << "first difference at offset " << first;
  }
}

TEST(BoardOption, MaltaImageDiffersOnlyInThePortAddresses) {
  const auto soc_bin = image_test::read_file(opt["soc"] + "/loader.bin");
  const auto malta_bin = image_test::read_file(opt["malta"] + "/loader.bin");
  const auto soc_elf = image_test::read_file(opt["soc"] + "/loader.elf");
  const auto malta_elf = image_test::read_file(opt["malta"] + "/loader.elf");
  ASSERT_FALSE(soc_bin.empty());
  ASSERT_EQ(soc_bin.size(), malta_bin.size());
  ASSERT_EQ(soc_elf.size(), malta_elf.size());
  ASSERT_GE(soc_elf.size(), text_offset + soc_bin.size());

  // The image is code words from its start; a changed byte anywhere else is a fault.
  std::set<size_t> changed;
  for (size_t i = 0; i < soc_bin.size(); ++i)
    if (soc_bin[i] != malta_bin[i]) changed.insert(i & ~size_t(3));
  std::set<std::string> parts;
  for (size_t at : changed) {
    ASSERT_LE(at + 4, soc_bin.size()) << "the last bytes of the image changed";
    const uint32_t a = word_at(soc_bin, at), b = word_at(malta_bin, at);
    const std::string part = address_part(a, b);
    EXPECT_NE(part, "") << "offset " << hex(uint32_t(at)) << ": " << hex(a) << " became " << hex(b);
    parts.insert(part);
  }
  // Both registers are reached, each through its own low half.
  for (const char* part : {"hi", "thr", "lsr"}) EXPECT_EQ(parts.count(part), 1u) << part;

  // The wrapper: headers, symbols and tables are the same; its segment is each raw image.
  for (size_t i = 0; i < soc_elf.size(); ++i) {
    if (i >= text_offset && i < text_offset + soc_bin.size()) {
      ASSERT_EQ(soc_elf[i], soc_bin[i - text_offset]) << "loader.elf offset " << hex(uint32_t(i));
      ASSERT_EQ(malta_elf[i], malta_bin[i - text_offset]) << "loader.elf offset " << hex(uint32_t(i));
    } else {
      ASSERT_EQ(soc_elf[i], malta_elf[i]) << "loader.elf offset " << hex(uint32_t(i));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  opt = image_test::options(argc, argv);
  for (const char* key : {"main", "named", "soc", "malta"}) {
    if (!opt.count(key)) {
      std::fprintf(stderr, "board_option_test: --%s missing\n", key);
      return 2;
    }
  }
  return RUN_ALL_TESTS();
}
