#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/format_number.h"

namespace {

struct row {
  uint32_t value;
  uint32_t base;
  uint32_t negative;
  int32_t width;
  uint32_t left;
  char pad;
  uint32_t upper;
  std::string field;
};

void PrintTo(const row& r, std::ostream* os) {
  *os << r.value << " base " << r.base << " neg " << r.negative << " width " << r.width
      << " left " << r.left << " pad '" << r.pad << "' upper " << r.upper << " -> \"" << r.field
      << "\"";
}

class format_number_table : public testing::TestWithParam<row> {};

TEST_P(format_number_table, lays_out_the_field_and_leaves_the_byte_behind_it) {
  const row& r = GetParam();
  char buffer[64];
  std::memset(buffer, '#', sizeof buffer);
  const int32_t length = format_number(buffer, r.value, r.base, r.negative, r.width, r.left,
                                       r.pad, r.upper);
  ASSERT_EQ(length, static_cast<int32_t>(r.field.size()));
  EXPECT_EQ(std::string(buffer, length), r.field);
  // Nothing from position L on is touched: no NUL, no overrun.
  EXPECT_EQ(std::string(buffer + length, sizeof buffer - length),
            std::string(sizeof buffer - length, '#'));
}

const uint32_t all_ones = 0xFFFFFFFFu;
const uint32_t top_bit = 0x80000000u;

INSTANTIATE_TEST_SUITE_P(
    fields, format_number_table,
    testing::Values(
        row{0, 10, 0, 0, 0, ' ', 0, "0"}, row{0, 16, 0, 4, 0, '0', 0, "0000"},
        row{0, 10, 0, 3, 1, ' ', 0, "0  "}, row{42, 10, 0, 0, 0, ' ', 0, "42"},
        row{42, 10, 0, 5, 0, ' ', 0, "   42"}, row{42, 10, 0, 5, 1, ' ', 0, "42   "},
        row{42, 10, 0, 5, 0, '0', 0, "00042"}, row{42, 10, 0, 5, 1, '0', 0, "42   "},
        row{42, 10, 1, 0, 0, ' ', 0, "-42"}, row{42, 10, 1, 5, 0, ' ', 0, "  -42"},
        row{42, 10, 1, 5, 1, ' ', 0, "-42  "}, row{42, 10, 1, 5, 0, '0', 0, "-0042"},
        row{42, 10, 1, 5, 1, '0', 0, "-42  "}, row{42, 10, 1, 2, 0, '0', 0, "-42"},
        row{42, 10, 1, 3, 0, '0', 0, "-42"}, row{42, 10, 1, 4, 0, '0', 0, "-042"},
        row{42, 10, 1, 5, 0, '*', 0, "**-42"}, row{42, 10, 0, -5, 0, ' ', 0, "42"},
        row{255, 16, 0, 1, 0, '0', 0, "ff"}, row{0xABC, 16, 0, 0, 0, ' ', 0, "abc"},
        row{0xABC, 16, 0, 0, 0, ' ', 1, "ABC"}, row{0xFFF, 16, 0, 6, 1, '0', 1, "FFF   "},
        row{0x80060000, 16, 0, 8, 0, '0', 0, "80060000"},
        row{0x80060000, 16, 0, 12, 0, '0', 1, "000080060000"},
        row{5, 2, 0, 8, 0, '0', 0, "00000101"},
        row{all_ones, 2, 0, 0, 0, ' ', 0, std::string(32, '1')},
        row{8, 8, 0, 0, 0, ' ', 0, "10"}, row{all_ones, 8, 0, 0, 0, ' ', 0, "37777777777"},
        row{all_ones, 10, 0, 0, 0, ' ', 0, "4294967295"},
        row{top_bit, 10, 1, 0, 0, ' ', 0, "-2147483648"},
        row{top_bit, 10, 1, 12, 0, '0', 0, "-02147483648"},
        row{0, 10, 1, 0, 0, ' ', 0, "-0"}, row{0, 10, 1, 3, 0, '0', 0, "-00"},
        row{42, 10, 0, 40, 1, ' ', 0, "42" + std::string(38, ' ')},
        row{42, 10, 1, 40, 0, '0', 0, "-" + std::string(37, '0') + "42"},
        // Flags are "any value but 0", and letters run on past "f" for larger bases.
        row{42, 10, 7, 5, 0, '0', 0, "-0042"}, row{0xFFF, 16, 0, 6, 9, '0', 2, "FFF   "},
        row{35, 36, 0, 0, 0, ' ', 0, "z"}, row{35, 36, 0, 0, 0, ' ', 1, "Z"},
        // No caller passes a base outside 2..36; such a base formats in decimal.
        row{1234, 0, 0, 0, 0, ' ', 0, "1234"}, row{1234, 1, 0, 0, 0, ' ', 0, "1234"},
        row{1234, 37, 0, 0, 0, ' ', 0, "1234"}));

TEST(format_number, keeps_a_width_larger_than_the_printer_would_allow) {
  char buffer[320];
  std::memset(buffer, '#', sizeof buffer);
  ASSERT_EQ(format_number(buffer, 0xABC, 16, 1, 300, 0, '0', 1), 300);
  EXPECT_EQ(std::string(buffer, 300), "-" + std::string(296, '0') + "ABC");
  EXPECT_EQ(std::string(buffer + 300, 20), std::string(20, '#'));
}

TEST(format_number, ignores_what_the_buffer_held_before) {
  char buffer[16];
  std::memset(buffer, '7', sizeof buffer);
  ASSERT_EQ(format_number(buffer, 0, 10, 0, 3, 0, ' ', 0), 3);
  EXPECT_EQ(std::string(buffer, 4), "  07");
}

}  // namespace
