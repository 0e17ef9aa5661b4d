#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "guarded.h"
#include "tests/support/model_port.h"

namespace {

using model_port::write_call;

const char hello[] = "hello";
const char empty_string[] = "";

arg_word word(int32_t v) { return static_cast<uint32_t>(v); }
arg_word word(const char* s) { return reinterpret_cast<arg_word>(s); }

// Prints with the words placed right before an unreadable page, so taking one word more
// than the format should take faults the test.
void print(const char* format, const std::vector<arg_word>& words) {
  static guarded_end memory;
  lp_Print(format, memory.place(words.data(), words.size()));
}

std::string handed_bytes() {
  std::string all;
  for (const write_call& c : model_port::calls()) all += c.data;
  return all;
}

bool is_end_call(const write_call& c) {
  return c.context == 0 && c.bytes == reinterpret_cast<const uint8_t*>(console_empty_text) &&
         c.count == 1 && c.data == std::string(1, '\0');
}

bool is_fatal_call(const write_call& c) {
  return c.context == 0 &&
         c.bytes == reinterpret_cast<const uint8_t*>(lp_print_fatal_message) && c.count == 24 &&
         c.data == "fatal error in lp_Print!";
}

struct row {
  std::string format;
  std::vector<arg_word> words;
  std::string handed;  // every byte handed to console_write but the end call's NUL
};

void PrintTo(const row& r, std::ostream* os) {
  *os << '"';
  for (unsigned char c : r.format) {
    if (c >= 0x20 && c < 0x7F) {
      *os << c;
    } else {
      static const char hex[] = "0123456789abcdef";
      *os << "\\x" << hex[c >> 4] << hex[c & 15];
    }
  }
  *os << '"';
}

class lp_print_formats : public testing::TestWithParam<row> {
 protected:
  void SetUp() override { model_port::reset(); }
};

TEST_P(lp_print_formats, hands_these_bytes_to_the_console) {
  const row& r = GetParam();
  print(r.format.c_str(), r.words);
  const auto& calls = model_port::calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_TRUE(is_end_call(calls.back()));
  std::string handed = handed_bytes();
  handed.pop_back();
  EXPECT_EQ(handed, r.handed);
  for (const write_call& c : calls) {
    EXPECT_EQ(c.context, 0u);
    EXPECT_GE(c.count, 0);
    EXPECT_LE(c.count, 256);
  }
}

const arg_word minus_one = 0xFFFFFFFFu;

INSTANTIATE_TEST_SUITE_P(
    table, lp_print_formats,
    testing::Values(
        row{"[%5d][%-5d][%05d][%-05d]", {word(-42), word(-42), word(-42), word(-42)},
            "[  -42][-42  ][-0042][-42  ]"},
        row{"[%d][%D][%u][%U]", {minus_one, minus_one, minus_one, minus_one},
            "[-1][-1][4294967295][4294967295]"},
        row{"[%d]", {0x80000000u}, "[-2147483648]"},
        row{"[%o][%O][%x][%X][%b]", {8, 8, 0xABC, 0xABC, 5}, "[10][10][abc][ABC][101]"},
        row{"[%x][%X][%b]", {0, 0, 0}, "[0][0][0]"},
        row{"[%08x][%8x][%-8x][%-08x]", {0x1F, 0x1F, 0x1F, 0x1F},
            "[0000001f][      1f][1f      ][1f      ]"},
        row{"[%06b]", {5}, "[000101]"},
        row{"[%ld][%lx][%l5d]", {word(-5), 0xFF, 3}, "[-5][ff][    3]"},
        row{"[%08lx]", {}, "[lx]"}, row{"[%0-5d]", {}, "[-5d]"},
        row{"[%-ld][%lld]", {}, "[ld][ld]"}, row{"[%5.3d][%.5d]", {42, 42}, "[   42][42]"},
        row{"[%00x][%005x]", {0x10, 0x1F}, "[10][0001f]"}, row{"[%5.3.2d]", {}, "[.2d]"},
        row{"[%5c][%-5c][%05c][%c]", {0x41, 0x41, 0x41, 0x134}, "[    A][A    ][    A][4]"},
        row{"[%c]", {0}, std::string("[\0]", 3)},
        row{"[%2c]", {0}, std::string("[ \0]", 4)},
        row{"[%s][%8s][%-8s][%08s][%2s][%.3s]",
            {word(hello), word(hello), word(hello), word(hello), word(hello), word(hello)},
            "[hello][   hello][hello   ][   hello][hello][hello]"},
        row{"[%s]", {word(empty_string)}, "[]"}, row{"100%% sure", {}, "100% sure"},
        row{"[%z][%5z][%B][%S][%i][%p]", {}, "[z][z][B][S][i][p]"},
        row{"[%#x][%+d][% d]", {}, "[#x][+d][ d]"}, row{"abc%", {}, "abc"},
        row{"abc%-", {}, "abc"}, row{"abc%05", {}, "abc"}, row{"abc%5.", {}, "abc"},
        row{"abc%l", {}, "abc"}, row{"[%5%]", {}, "[%]"},
        // Bytes of 0x80 and above are plain text, in the format and in a string.
        row{"\xE9\xFF[%s]", {word("\x80\x8A")}, "\xE9\xFF[\x80\x8A]"},
        // Widths wrap modulo 2^32; read as signed, 2^31 and above is no width.
        row{"[%4294967297d][%4294967296c][%4294967301d]", {5, 0x41, 42}, "[5][A][   42]"},
        row{"[%2147483648d][%4294967295x][%-3000000000s]", {42, 0xAB, word(hello)},
            "[42][ab][hello]"},
        row{"[%2147483648c]", {0x41}, "[A]"},
        row{"[%b]", {minus_one}, "[" + std::string(32, '1') + "]"}));

struct call {
  const void* bytes;  // nullptr: anywhere but the format
  int32_t count;
  std::string data;
};

// Checks the exact sequence of console_write calls, the end call last.
void expect_calls(const std::vector<call>& expected) {
  const auto& calls = model_port::calls();
  ASSERT_EQ(calls.size(), expected.size() + 1);
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    EXPECT_EQ(calls[i].context, 0u);
    if (expected[i].bytes) {
      EXPECT_EQ(static_cast<const void*>(calls[i].bytes), expected[i].bytes);
    }
    EXPECT_EQ(calls[i].count, expected[i].count);
    EXPECT_EQ(calls[i].data, expected[i].data);
  }
  EXPECT_TRUE(is_end_call(calls.back()));
}

class lp_print_calls : public testing::Test {
 protected:
  void SetUp() override { model_port::reset(); }
};

TEST_F(lp_print_calls, kernel_start_message) {
  const char format[] = "Starting kernel at %08x...\n\n";
  print(format, {0x80060000u});
  expect_calls({{format, 19, "Starting kernel at "},
                {nullptr, 8, "80060000"},
                {format + 23, 5, "...\n\n"}});
  EXPECT_EQ(model_port::output(), "Starting kernel at 80060000...\n\r\n\r");
}

TEST_F(lp_print_calls, every_directive_has_a_run_before_and_after_it) {
  const char format[] = "%d%d";
  print(format, {1, 2});
  expect_calls({{format, 0, ""}, {nullptr, 1, "1"}, {format + 2, 0, ""}, {nullptr, 1, "2"},
                {format + 4, 0, ""}});
}

TEST_F(lp_print_calls, a_lone_percent_prints_nothing_and_takes_no_word) {
  const char format[] = "%";
  print(format, {});
  expect_calls({{format, 0, ""}, {format + 1, 0, ""}});
  EXPECT_EQ(model_port::output(), "");
}

TEST_F(lp_print_calls, a_conversion_byte_printed_as_itself_comes_from_the_format) {
  const char format[] = "100%% sure";
  print(format, {});
  expect_calls({{format, 3, "100"}, {format + 4, 1, "%"}, {format + 5, 5, " sure"}});
}

TEST_F(lp_print_calls, an_empty_string_is_a_field_of_count_zero) {
  const char format[] = "[%s]";
  print(format, {word(empty_string)});
  expect_calls({{format, 1, "["}, {nullptr, 0, ""}, {format + 3, 1, "]"}});
}

TEST_F(lp_print_calls, a_nul_byte_field_reaches_the_line_only_when_wider_than_one) {
  print("[%c]", {0});
  EXPECT_EQ(model_port::output(), "[]");
  model_port::reset();
  print("[%2c]", {0});
  EXPECT_EQ(model_port::output(), std::string("[ \0]", 4));
}

// Pieces at and just past the 256-byte limit.
struct limit_row {
  std::string name;
  std::string format;
  std::vector<arg_word> words;
  std::string before;  // printed before the piece
  std::string piece;   // the piece; empty when it is refused
};

void PrintTo(const limit_row& r, std::ostream* os) { *os << r.name; }

const std::string string_256(256, 's');
const std::string string_257(257, 's');

class lp_print_limits : public testing::TestWithParam<limit_row> {
 protected:
  void SetUp() override { model_port::reset(); }
};

TEST_P(lp_print_limits, allows_256_bytes_and_stops_at_257) {
  const limit_row& r = GetParam();
  const bool refused = r.piece.empty();
  bool stopped = false;
  try {
    print(r.format.c_str(), r.words);
  } catch (const loader_stopped&) {
    stopped = true;
  }
  const auto& calls = model_port::calls();
  ASSERT_FALSE(calls.empty());
  ASSERT_EQ(stopped, refused);
  if (refused) {
    // Everything before the piece went out, then the message alone, and no end call.
    EXPECT_TRUE(is_fatal_call(calls.back()));
    EXPECT_EQ(model_port::output(), r.before + "fatal error in lp_Print!");
  } else {
    EXPECT_TRUE(is_end_call(calls.back()));
    // The whole piece is one call.
    bool one_call = false;
    for (const write_call& c : calls) one_call |= c.data == r.piece;
    EXPECT_TRUE(one_call);
    EXPECT_EQ(model_port::output(), r.before + r.piece);
  }
}

INSTANTIATE_TEST_SUITE_P(
    pieces, lp_print_limits,
    testing::Values(
        limit_row{"run_256", std::string(256, 'a'), {}, "", std::string(256, 'a')},
        limit_row{"run_257", std::string(257, 'a'), {}, "", ""},
        limit_row{"run_257_after_output", "ok %d" + std::string(257, 'a'), {7}, "ok 7", ""},
        limit_row{"number_256", "[%256d", {5}, "[", std::string(255, ' ') + "5"},
        limit_row{"number_257", "[%257d]", {5}, "[", ""},
        limit_row{"number_width_wrapped_past_256", "[%99999999999x]", {5}, "[", ""},
        limit_row{"char_256", "[%-256c", {0x41}, "[", "A" + std::string(255, ' ')},
        limit_row{"char_257", "[%257c]", {0x41}, "[", ""},
        limit_row{"string_256", "[%s", {word(string_256.c_str())}, "[", string_256},
        limit_row{"string_257", "[%s]", {word(string_257.c_str())}, "[", ""},
        limit_row{"string_width_256", "[%256s", {word(hello)}, "[",
                  std::string(251, ' ') + "hello"},
        limit_row{"string_width_257", "[%-257s]", {word(hello)}, "[", ""},
        limit_row{"string_257_under_a_small_width", "[%5s]", {word(string_257.c_str())}, "[",
                  ""}),
    [](const testing::TestParamInfo<limit_row>& info) { return info.param.name; });

TEST(console_printf, hands_the_words_over_in_the_order_of_the_call) {
  model_port::reset();
  console_printf("%d %d %d %d %d %d\n", 1, 2, 3, 4, 5, 6);
  EXPECT_EQ(handed_bytes(), std::string("1 2 3 4 5 6\n\0", 13));
  EXPECT_EQ(model_port::output(), "1 2 3 4 5 6\n\r");
}

TEST(console_printf, takes_strings_pointers_and_unsigned_words) {
  model_port::reset();
  uint8_t* load = reinterpret_cast<uint8_t*>(uintptr_t{0x80060000u});
  console_printf("%s %x %u %d", "at", load, 4294967295u, -1);
  EXPECT_EQ(model_port::output(), "at 80060000 4294967295 -1");
}

}  // namespace
