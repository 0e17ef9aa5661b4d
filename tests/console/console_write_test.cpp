#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "console/console.h"
#include "guarded.h"
#include "tests/support/model_port.h"

namespace {

using model_port::access;
using model_port::reg;

struct row {
  std::string name;
  std::string bytes;
  int32_t count;
  uint32_t context;
  std::string line;  // what reaches the serial line
};

void PrintTo(const row& r, std::ostream* os) { *os << r.name; }

class console_write_bytes : public testing::TestWithParam<row> {
 protected:
  void SetUp() override { model_port::reset(); }
};

// Every character is: a ready line status, one 32-bit write of it, a ready line status.
void expect_one_write_per_character(const std::string& line) {
  const auto& a = model_port::accesses();
  ASSERT_EQ(a.size(), 3 * line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    SCOPED_TRACE("character " + std::to_string(i));
    const access& before = a[3 * i];
    const access& write = a[3 * i + 1];
    const access& after = a[3 * i + 2];
    EXPECT_EQ(before.which, reg::lsr);
    EXPECT_EQ(write.which, reg::thr);
    EXPECT_EQ(after.which, reg::lsr);
    for (const access* x : {&before, &write, &after}) EXPECT_EQ(x->width_bits, 32u);
    EXPECT_EQ(write.value & 0xFF, static_cast<uint8_t>(line[i]));
  }
}

TEST_P(console_write_bytes, sends_each_byte_and_a_return_behind_each_line_feed) {
  const row& r = GetParam();
  console_write(r.context, reinterpret_cast<const uint8_t*>(r.bytes.data()), r.count);
  EXPECT_EQ(model_port::output(), r.line);
  expect_one_write_per_character(r.line);
}

INSTANTIATE_TEST_SUITE_P(
    cases, console_write_bytes,
    testing::Values(
        row{"letter", "A", 1, 0, "A"}, row{"line_feed", "\n", 1, 0, "\n\r"},
        row{"return_line_feed", "\r\n", 2, 0, "\r\n\r"},
        row{"two_line_feeds", "\n\n", 2, 0, "\n\r\n\r"},
        row{"line_feed_inside", "a\nb", 3, 0, "a\n\rb"},
        row{"high_bit_line_feed", "\x8A", 1, 0, "\x8A"}, row{"byte_ff", "\xFF", 1, 0, "\xFF"},
        row{"one_nul", std::string(1, '\0'), 1, 0, ""},
        row{"two_nuls", std::string(2, '\0'), 2, 0, std::string(2, '\0')},
        row{"count_shorter_than_bytes", "abc\n", 2, 0, "ab"},
        row{"fatal_message", "fatal error in lp_Print!", 24, 0, "fatal error in lp_Print!"},
        row{"context_ignored", "x\n", 2, 0xFFFFFFFFu, "x\n\r"},
        row{"context_ignored_nul", std::string(1, '\0'), 1, 0x12345678u, ""}),
    [](const testing::TestParamInfo<row>& info) { return info.param.name; });

TEST(console_write, reads_no_byte_for_a_count_of_zero_or_less) {
  guarded_end memory;
  for (int32_t count : {0, -1, -256, INT32_MIN}) {
    SCOPED_TRACE(count);
    model_port::reset();
    console_write(0, memory.unreadable(), count);
    EXPECT_TRUE(model_port::accesses().empty());
  }
}

TEST(console_write, waits_for_the_port_before_and_after_the_character) {
  model_port::reset();
  model_port::script_lsr({0x00, 0x00, 0xDF, 0x20, 0xDF, 0x00, 0x21});
  const uint8_t bytes[] = {'A', 'B'};
  console_write(0, bytes, 2);
  // The second character finds the script used up: the port is then always ready.
  const std::vector<access> expected = {
      {reg::lsr, 32, 0x00}, {reg::lsr, 32, 0x00}, {reg::lsr, 32, 0xDF}, {reg::lsr, 32, 0x20},
      {reg::thr, 32, 'A'},  {reg::lsr, 32, 0xDF}, {reg::lsr, 32, 0x00}, {reg::lsr, 32, 0x21},
      {reg::lsr, 32, 0x20}, {reg::thr, 32, 'B'},  {reg::lsr, 32, 0x20}};
  const auto& a = model_port::accesses();
  ASSERT_EQ(a.size(), expected.size());
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a[i].which, expected[i].which);
    EXPECT_EQ(a[i].width_bits, expected[i].width_bits);
    EXPECT_EQ(a[i].value, expected[i].value);
  }
}

}  // namespace
