// loader.elf against the wrapper's tables, read back with readelf (and the raw bytes at
// the offsets readelf reports).
#include <gtest/gtest.h>

#include <sstream>

#include "elf_read.h"

namespace {

// Works out from the length of loader.bin alone where each table of loader.elf should lie, then
// holds the finished file to that, first through readelf's printed tables and then through raw
// bytes. The main function fills this option map before the tests run, and they take their paths
// from it. Tests re-read the files and share no results, so they can run in any order.
std::map<std::string, std::string> opt;

std::string dir() { return opt["dir"]; }
std::string elf() { return dir() + "/loader.elf"; }

// A failing exit status is recorded without stopping the test, so the caller still gets whatever
// was printed. The -W switch keeps a table row on one line, which the row parsers below rely on.
std::string readelf(const std::string& what) {
  int status = 0;
  const std::string out = image_test::run("'" + opt["readelf"] + "' -W " + what + " '" + elf() + "'", &status);
  EXPECT_EQ(status, 0) << "readelf " << what;
  return out;
}

// An empty column leaves no token at all, so callers must restore it before indexing. A blank line
// gives an empty vector.
std::vector<std::string> tokens(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> t;
  for (std::string w; in >> w;) t.push_back(w);
  return t;
}

// Takes digits with or without 0x, since readelf prefixes segment values but not section or symbol
// values. Text that is no number throws.
uint32_t hexnum(const std::string& s) { return uint32_t(std::stoul(s, nullptr, 16)); }
// Rounds up to a multiple of four: 0x1001 becomes 0x1004, while 0x1000 stays.
uint32_t align4(uint32_t v) { return (v + 3) & ~3u; }

struct expected_layout {
  uint32_t size, symtab, strtab, shstrtab, shoff, file_size;
};

// Each offset builds on the one before, so the assignments must stay in this order.
expected_layout expected() {
  expected_layout e;
  e.size = uint32_t(image_test::read_file(dir() + "/loader.bin").size());
  e.symtab = align4(0x1000 + e.size);
  // Six symbol entries of 16 bytes; the strings follow without padding.
  e.strtab = e.symtab + 96;
  e.shstrtab = e.strtab + 81;
  // The 33 bytes of section names can end anywhere, so up to three zero bytes come before the
  // headers.
  e.shoff = align4(e.shstrtab + 33);
  // Five section headers of 40 bytes end the file.
  e.file_size = e.shoff + 200;
  return e;
}

std::string dec(uint32_t v) { return std::to_string(v); }

TEST(Wrapper, ElfHeaderFields) {
  const expected_layout e = expected();
  std::vector<std::pair<std::string, std::string>> fields;
  std::istringstream lines(readelf("-h"));
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(':');
    // The title line has a colon too and would otherwise count as a field.
    if (colon == std::string::npos || line.rfind("ELF Header", 0) == 0) continue;
    // A string of spaces only is emptied by the first erase; in the second, npos + 1 wraps to 0,
    // which is still a valid position.
    auto trim = [](std::string s) {
      s.erase(0, s.find_first_not_of(' '));
      s.erase(s.find_last_not_of(' ') + 1);
      return s;
    };
    fields.push_back({trim(line.substr(0, colon)), trim(line.substr(colon + 1))});
  }
  // A list of pairs and not a map, because Version occurs twice and the order is checked as well.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Magic", "7f 45 4c 46 01 02 01 00 00 00 00 00 00 00 00 00"},
      {"Class", "ELF32"},
      {"Data", "2's complement, big endian"},
      {"Version", "1 (current)"},
      {"OS/ABI", "UNIX - System V"},
      {"ABI Version", "0"},
      {"Type", "EXEC (Executable file)"},
      {"Machine", "MIPS R3000"},
      {"Version", "0x1"},
      {"Entry point address", "0x80060000"},
      {"Start of program headers", "52 (bytes into file)"},
      {"Start of section headers", dec(e.shoff) + " (bytes into file)"},
      {"Flags", "0x0"},
      {"Size of this header", "52 (bytes)"},
      {"Size of program headers", "32 (bytes)"},
      {"Number of program headers", "1"},
      {"Size of section headers", "40 (bytes)"},
      {"Number of section headers", "5"},
      {"Section header string table index", "4"},
  };
  EXPECT_EQ(fields, want);
}

TEST(Wrapper, OneLoadSegmentHoldingLoaderBin) {
  const expected_layout e = expected();
  std::istringstream lines(readelf("-l"));
  std::vector<std::vector<std::string>> segments;
  bool in_table = false;
  for (std::string line; std::getline(lines, line);) {
    auto t = tokens(line);
    // Rows count only between the column titles and the next blank line, which keeps the
    // section-to-segment mapping out.
    if (!t.empty() && t[0] == "Type" && t.size() > 1 && t[1] == "Offset") in_table = true;
    else if (in_table && t.empty()) in_table = false;
    else if (in_table) segments.push_back(t);
  }
  ASSERT_EQ(segments.size(), 1u);
  const auto& s = segments[0];
  ASSERT_EQ(s.size(), 9u);  // LOAD off vaddr paddr filesz memsz R E align
  EXPECT_EQ(s[0], "LOAD");
  EXPECT_EQ(hexnum(s[1]), 0x1000u);
  EXPECT_EQ(hexnum(s[2]), 0x80060000u);
  EXPECT_EQ(hexnum(s[3]), 0x80060000u);
  EXPECT_EQ(hexnum(s[4]), e.size);
  EXPECT_EQ(hexnum(s[5]), e.size);
  // The blank in place of W splits the flags into two tokens. A writable segment would print RWE,
  // give eight tokens and stop at the count above.
  EXPECT_EQ(s[6] + " " + s[7], "R E");
  EXPECT_EQ(hexnum(s[8]), 0x1000u);

  const auto file = image_test::read_file(elf());
  const auto bin = image_test::read_file(dir() + "/loader.bin");
  // Fixing the exact length first keeps the raw reads below inside the file.
  ASSERT_EQ(file.size(), e.file_size);
  ASSERT_FALSE(bin.empty());
  EXPECT_TRUE(std::equal(bin.begin(), bin.end(), file.begin() + hexnum(s[1])));
  // The 52-byte ELF header and one 32-byte program header end at 84; from there to the segment all
  // is padding.
  for (size_t b = 84; b < 0x1000; ++b) ASSERT_EQ(file[b], 0) << "file offset " << b;
  for (size_t b = 0x1000 + bin.size(); b < e.symtab; ++b) EXPECT_EQ(file[b], 0) << b;
  for (size_t b = e.shstrtab + 33; b < e.shoff; ++b) EXPECT_EQ(file[b], 0) << b;
}

struct section {
  std::string name, type;
  uint32_t addr, off, size, es;
  std::string flags;
  uint32_t link, info, align;
  bool operator==(const section& o) const {
    return name == o.name && type == o.type && addr == o.addr && off == o.off && size == o.size &&
           es == o.es && flags == o.flags && link == o.link && info == o.info && align == o.align;
  }
};

// Lets a failed comparison print the fields by name. The stream goes back to decimal before link,
// info and align, as readelf shows them.
std::ostream& operator<<(std::ostream& os, const section& s) {
  return os << "[" << s.name << " " << s.type << " addr " << std::hex << s.addr << " off " << s.off
            << " size " << s.size << " es " << s.es << " flags '" << s.flags << "' link " << std::dec
            << s.link << " info " << s.info << " align " << s.align << "]";
}

TEST(Wrapper, FiveSectionsInFileOrder) {
  const expected_layout e = expected();
  std::vector<section> got;
  std::istringstream lines(readelf("-S"));
  for (std::string line; std::getline(lines, line);) {
    const auto close = line.find(']');
    if (line.find("  [") != 0 || close == std::string::npos || line.find("Nr]") != std::string::npos)
      continue;
    // Splitting starts behind the bracket because a padded index such as [ 1] would itself make
    // two tokens.
    auto t = tokens(line.substr(close + 1));
    // The null section has no name, so an empty one is put in front. This must come before the
    // flags step: its eight tokens become nine here and ten there.
    if (!t.empty() && t[0] == "NULL") t.insert(t.begin(), "");
    if (t.size() == 9) t.insert(t.begin() + 6, "");
    ASSERT_EQ(t.size(), 10u) << line;
    got.push_back({t[0], t[1], hexnum(t[2]), hexnum(t[3]), hexnum(t[4]), hexnum(t[5]), t[6],
                   uint32_t(std::stoul(t[7])), uint32_t(std::stoul(t[8])), uint32_t(std::stoul(t[9]))});
  }
  // For .symtab, link 3 is the index of .strtab and info 2 is the index of the first global
  // symbol.
  const std::vector<section> want = {
      {"", "NULL", 0, 0, 0, 0, "", 0, 0, 0},
      {".text", "PROGBITS", 0x80060000, 0x1000, e.size, 0, "AX", 0, 0, 1},
      {".symtab", "SYMTAB", 0, e.symtab, 96, 16, "", 3, 2, 4},
      {".strtab", "STRTAB", 0, e.strtab, 81, 0, "", 0, 0, 1},
      {".shstrtab", "STRTAB", 0, e.shstrtab, 33, 0, "", 0, 0, 1},
  };
  EXPECT_EQ(got, want);

  const auto file = image_test::read_file(elf());
  ASSERT_GE(file.size(), e.shstrtab + 33);
  // The explicit lengths are needed because the tables contain NULs, at which a plain literal
  // would end.
  EXPECT_EQ(std::string(file.begin() + e.strtab, file.begin() + e.strtab + 81),
            std::string("\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0"
                        "_binary_loader_bin_end\0",
                        81));
  EXPECT_EQ(std::string(file.begin() + e.shstrtab, file.begin() + e.shstrtab + 33),
            std::string("\0.symtab\0.strtab\0.shstrtab\0.text\0", 33));
}

TEST(Wrapper, SixSymbolsInOrder) {
  const expected_layout e = expected();
  std::vector<std::vector<std::string>> got;
  std::istringstream lines(readelf("-s"));
  for (std::string line; std::getline(lines, line);) {
    auto t = tokens(line);
    // Symbol 0 has no name and gives just seven tokens, hence the lower bound.
    if (t.size() >= 7 && t[0].back() == ':' && t[0] != "Num:") got.push_back(t);
  }
  const std::string size = std::to_string(e.size);
  auto h8 = [](uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08x", v);
    return std::string(b);
  };
  // readelf shows a section symbol under its section's name; the raw names come below.
  const std::vector<std::vector<std::string>> want = {
      {"0:", "00000000", "0", "NOTYPE", "LOCAL", "DEFAULT", "UND"},
      {"1:", "80060000", "0", "SECTION", "LOCAL", "DEFAULT", "1", ".text"},
      {"2:", "80060000", "0", "NOTYPE", "GLOBAL", "DEFAULT", "1", "startup"},
      {"3:", h8(e.size), "0", "NOTYPE", "GLOBAL", "DEFAULT", "ABS", "_binary_loader_bin_size"},
      {"4:", "80060000", "0", "NOTYPE", "GLOBAL", "DEFAULT", "1", "_binary_loader_bin_start"},
      {"5:", h8(0x80060000 + e.size), "0", "NOTYPE", "GLOBAL", "DEFAULT", "1", "_binary_loader_bin_end"},
  };
  EXPECT_EQ(got, want);
  ASSERT_EQ(got.size(), 6u);
  // The size symbol is absolute: its value is the byte count itself, not an address.
  EXPECT_EQ(hexnum(got[5][1]) - hexnum(got[4][1]), hexnum(got[3][1]));

  // Raw entries: name offsets into .strtab, and other = 0, size = 0 throughout.
  const auto file = image_test::read_file(elf());
  ASSERT_GE(file.size(), e.symtab + 96);
  // The null and section symbols have no name of their own. The others follow from the string
  // lengths with their NULs: 1 + 8 = 9, 9 + 24 = 33, 33 + 25 = 58.
  const uint32_t names[] = {0, 0, 1, 9, 33, 58};
  for (int k = 0; k < 6; ++k) {
    const uint8_t* s = file.data() + e.symtab + 16 * k;
    // The file is big endian, so the first byte is the highest.
    const uint32_t name = uint32_t(s[0]) << 24 | s[1] << 16 | s[2] << 8 | s[3];
    EXPECT_EQ(name, names[k]) << "symbol " << k;
    EXPECT_EQ(s[8] | s[9] | s[10] | s[11], 0) << "size of symbol " << k;
    EXPECT_EQ(s[13], 0) << "other of symbol " << k;
  }
}

// The file offsets as the tables give them for the delivered image's size.
TEST(Wrapper, DeliveredSizeGivesTheDeliveredOffsets) {
  if (opt["delivered"].empty()) GTEST_SKIP() << "not an image of the delivered size";
  const auto bin = image_test::read_file(dir() + "/loader.bin");
  ASSERT_EQ(bin.size(), 5032368u);
  const expected_layout e = expected();
  // Literal offsets also check the arithmetic of expected(), which the other tests take as given.
  // The size is 0x4CC9B0; adding 0x1000 gives 0x4CD9B0, already aligned, and the section names end
  // at 0x4CDA82, rounded up to 0x4CDA84.
  EXPECT_EQ(e.symtab, 0x4CD9B0u);
  EXPECT_EQ(e.strtab, 0x4CDA10u);
  EXPECT_EQ(e.shstrtab, 0x4CDA61u);
  EXPECT_EQ(e.shoff, 0x4CDA84u);
  EXPECT_EQ(image_test::read_file(elf()).size(), 5036876u);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // GoogleTest has by now taken its own flags out of argv, so the rest is left for this parser.
  opt = image_test::options(argc, argv);
  return RUN_ALL_TESTS();
}
