// Reading the stream header and setting up the decoder, over streams in host memory.
#include <gtest/gtest.h>

#include <string.h>

#include <optional>
#include <vector>

#include "boot/stream.h"
#include "image/layout.h"
#include "tests/decoder/lzma_writer.h"

namespace {

using lzma_test::alone_header;

// One header with the results expected of it. In a refused case the lc to lp_mask columns are not
// compared and words is 0, which leaves just the four marked words as the work area.
struct header_case {
  const char* name;
  std::vector<uint8_t> header;
  size_t stream_length;  // header included
  bool accepted;
  uint32_t lc, lp, pb, pb_mask, lp_mask, words;
  // The low 32 bits of the header's 64-bit size, compared for refused headers too. A declared 2^32
  // + 16 is expected as 16.
  uint32_t decoded_size;
  // Bytes of RAM from the work area's start (negative: the RAM ends below it); no bound
  // when empty.
  std::optional<int64_t> ram_bytes{};
};
void PrintTo(const header_case& c, std::ostream* os) { *os << c.name; }

// 0x6D is 109 = 1 + 9 * (2 + 5 * 2), so lc 1, lp 2, pb 2. The dictionary bytes give 0x00800000 and
// the size bytes 0x00F30521, which is 15926561.
std::vector<uint8_t> delivered_header() {
  return {0x6D, 0x00, 0x00, 0x80, 0x00, 0x21, 0x05, 0xF3, 0x00, 0x00, 0x00, 0x00, 0x00};
}

// Replaces header bytes 1 to 4, lowest byte first. The header is taken by value, so the argument
// the caller passes stays as it was.
std::vector<uint8_t> with_dictionary(std::vector<uint8_t> h, uint32_t dict) {
  for (int i = 0; i < 4; ++i) h[1 + i] = static_cast<uint8_t>(dict >> (8 * i));
  return h;
}

// Replaces header bytes 5 to 12; size must hold at least eight bytes.
std::vector<uint8_t> with_size_bytes(std::vector<uint8_t> h, std::vector<uint8_t> size) {
  for (size_t i = 0; i < 8; ++i) h[5 + i] = size[i];
  return h;
}

// Bytes of the work area for lc + lp.
constexpr int64_t area_bytes(int lc_lp) { return 4 * (1846 + (int64_t{768} << lc_lp)); }

// The RAM bound is the tests' to set; the other host tests run without one.
struct ram_bound {
  // The bound lasts as long as the object. The destructor lifts it even when an ASSERT leaves the
  // test early, so one case's limit cannot reach the next.
  explicit ram_bound(uintptr_t end) { layout::host.ram_end = end; }
  ~ram_bound() { layout::host.ram_end = UINTPTR_MAX; }
};

class StreamHeader : public ::testing::TestWithParam<header_case> {};

// Runs the two steps in the order they depend on: read_stream_header fills loader_globals, then
// setup_decoder turns those fields into the decoder's inputs and fills the work area. A refused
// header ends the test before the second step.
TEST_P(StreamHeader, ReadsAndSetsUp) {
  const header_case& c = GetParam();
  // stream_length must be at least 13, as the whole header is copied in. At exactly 13 no
  // compressed bytes follow and the expected count left is 0.
  std::vector<uint8_t> stream(c.stream_length, 0x5A);
  memcpy(stream.data(), c.header.data(), 13);

  // Words behind the area carry a mark the fill must leave alone.
  std::vector<uint32_t> work(c.words + 4, 0xDEADBEEFu);
  uint8_t kernel[1];
  // Clears what an earlier case left behind. The refused branch below relies on it, expecting zero
  // parameters and a null work area.
  loader_globals = loader_globals_t{};
  layout::host.stream_start = stream.data();
  layout::host.stream_end = stream.data() + stream.size();
  layout::host.work_area = work.data();
  layout::host.kernel_base = kernel;
  // The bound is relative to this run's vector, whose address is not known beforehand. A negative
  // ram_bytes wraps in the unsigned addition and lands below the area: -4 gives the address one
  // word before it.
  const ram_bound ram(c.ram_bytes ? reinterpret_cast<uintptr_t>(work.data()) + uintptr_t(*c.ram_bytes)
                                  : UINTPTR_MAX);

  // The cursor, the count and the decoded size are checked before the refused branch returns, so a
  // refused header must still have been consumed in full.
  ASSERT_EQ(read_stream_header(), c.accepted);
  EXPECT_EQ(loader_globals.stream_cursor, stream.data() + 13);
  EXPECT_EQ(loader_globals.stream_bytes_left, c.stream_length - 13);
  EXPECT_EQ(loader_globals.decoded_size, c.decoded_size);
  if (!c.accepted) {
    const decoder_params_t& p = loader_globals.decoder_params;
    EXPECT_EQ(p.lc, 0u);
    EXPECT_EQ(p.lp, 0u);
    EXPECT_EQ(p.pb, 0u);
    EXPECT_EQ(p.work_area, nullptr);
    return;
  }
  EXPECT_EQ(loader_globals.decoder_params.lc, c.lc);
  EXPECT_EQ(loader_globals.decoder_params.lp, c.lp);
  EXPECT_EQ(loader_globals.decoder_params.pb, c.pb);

  // The masks expected here are (1 << pb) - 1 and (1 << lp) - 1: pb 2 gives 3, lp 4 gives 15.
  const decoder_inputs in = setup_decoder();
  EXPECT_EQ(loader_globals.decoder_params.work_area, work.data());
  EXPECT_EQ(in.input, stream.data() + 13);
  EXPECT_EQ(in.input_size, c.stream_length - 13);
  EXPECT_EQ(in.lc, c.lc);
  EXPECT_EQ(in.pb_mask, c.pb_mask);
  EXPECT_EQ(in.lp_mask, c.lp_mask);
  EXPECT_EQ(in.probs, work.data());
  EXPECT_EQ(in.output, kernel);
  EXPECT_EQ(in.output_limit, c.decoded_size);

  // 0x400 is half of LZMA's probability scale of 2048, the starting value for every model. ASSERT
  // stops at the first wrong word; the largest case would otherwise report up to 3147574 failures.
  for (uint32_t i = 0; i < c.words; ++i) {
    ASSERT_EQ(work[i], 0x400u) << "word " << i;
  }
  for (size_t i = c.words; i < work.size(); ++i) {
    EXPECT_EQ(work[i], 0xDEADBEEFu) << "word " << i << " behind the area";
  }
  // The set-up reads the stream fields and leaves them as the header read left them.
  EXPECT_EQ(loader_globals.stream_cursor, stream.data() + 13);
  EXPECT_EQ(loader_globals.stream_bytes_left, c.stream_length - 13);
}

const std::vector<uint8_t> zero_size(8, 0x00);

// The words column is 1846 + (768 << (lc + lp)): the delivered header has lc + lp = 3, so 1846 +
// 6144 = 7990. Property byte 224 = 8 + 9 * (4 + 5 * 4) is the highest accepted, and 225 the first
// refused. In size_high_bytes the low bytes 80 FF 81 FE must give 0xFE81FF80, which a
// sign-extended byte would spoil.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamHeader,
    ::testing::Values(
        // The delivered image: its stream is 5,026,724 bytes long.
        header_case{"delivered", delivered_header(), 5026724, true, 1, 2, 2, 3, 3, 7990,
                    15926561},
        header_case{"dictionary_zero", with_dictionary(delivered_header(), 0), 20, true, 1, 2,
                    2, 3, 3, 7990, 15926561},
        header_case{"dictionary_all_ones", with_dictionary(delivered_header(), 0xFFFFFFFFu),
                    20, true, 1, 2, 2, 3, 3, 7990, 15926561},
        header_case{"properties_0", alone_header(0, 1 << 16, 100), 13, true, 0, 0, 0, 0, 0,
                    2614, 100},
        header_case{"properties_8", alone_header(8, 1 << 16, 100), 14, true, 8, 0, 0, 0, 0,
                    1846 + (768 << 8), 100},
        header_case{"properties_9", alone_header(9, 1 << 16, 100), 14, true, 0, 1, 0, 0, 1,
                    1846 + (768 << 1), 100},
        header_case{"properties_44", alone_header(44, 1 << 16, 100), 14, true, 8, 4, 0, 0, 15,
                    1846 + (768 << 12), 100},
        header_case{"properties_45", alone_header(45, 1 << 16, 100), 14, true, 0, 0, 1, 1, 0,
                    2614, 100},
        header_case{"properties_224", alone_header(224, 1 << 16, 100), 14, true, 8, 4, 4, 15,
                    15, 3147574, 100},
        header_case{"properties_225", alone_header(225, 1 << 16, 777), 20, false, 0, 0, 0, 0, 0,
                    0, 777},
        header_case{"properties_255", alone_header(255, 1 << 16, 0xFFFFFFFFFFFFFFFFull), 13,
                    false, 0, 0, 0, 0, 0, 0, 0xFFFFFFFFu},
        header_case{"size_2_32_plus_16",
                    with_size_bytes(delivered_header(), {0x10, 0, 0, 0, 0x01, 0, 0, 0}), 20,
                    true, 1, 2, 2, 3, 3, 7990, 16},
        header_case{"size_all_ones", with_size_bytes(delivered_header(), std::vector<uint8_t>(8, 0xFF)),
                    20, true, 1, 2, 2, 3, 3, 7990, 0xFFFFFFFFu},
        header_case{"size_zero", with_size_bytes(delivered_header(), zero_size), 13, true, 1,
                    2, 2, 3, 3, 7990, 0},
        header_case{"size_high_bytes",
                    with_size_bytes(delivered_header(), {0x80, 0xFF, 0x81, 0xFE, 0x80, 0x80, 0x80, 0x80}),
                    20, true, 1, 2, 2, 3, 3, 7990, 0xFE81FF80u},
        // The work area against the RAM behind the stack: lc 8 lp 3 needs twice the RAM
        // that lc 8 lp 2 fills exactly; 224 (lc + lp = 12) one byte short and exact.
        header_case{"lc_lp_11_past_ram", alone_header(35, 1 << 16, 100), 14, false, 0, 0, 0, 0, 0,
                    0, 100, area_bytes(10)},
        header_case{"lc_lp_10_fits_exactly", alone_header(26, 1 << 16, 100), 14, true, 8, 2, 0, 0,
                    3, 1846 + (768 << 10), 100, area_bytes(10)},
        header_case{"properties_224_one_byte_short", alone_header(224, 1 << 16, 100), 14, false,
                    0, 0, 0, 0, 0, 0, 100, area_bytes(12) - 1},
        header_case{"properties_224_fits_exactly", alone_header(224, 1 << 16, 100), 14, true, 8,
                    4, 4, 15, 15, 3147574, 100, area_bytes(12)},
        header_case{"ram_ends_below_work_area", alone_header(0, 1 << 16, 100), 14, false, 0, 0, 0,
                    0, 0, 0, 100, -4}),
    [](const ::testing::TestParamInfo<header_case>& info) { return std::string(info.param.name); });

// The values on both sides of 0x80 tell zero extension from sign extension: a signed read would
// return 0xFFFFFF80 for the third byte.
TEST(NextStreamByte, TakesOneByteZeroExtended) {
  const uint8_t bytes[] = {0x00, 0x7F, 0x80, 0xFF};
  loader_globals = loader_globals_t{};
  loader_globals.stream_cursor = bytes;
  loader_globals.stream_bytes_left = 4;
  const uint32_t expected[] = {0x00, 0x7F, 0x80, 0xFF};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(next_stream_byte(), expected[i]);
    EXPECT_EQ(loader_globals.stream_cursor, bytes + i + 1);
    EXPECT_EQ(loader_globals.stream_bytes_left, static_cast<uint32_t>(3 - i));
  }
  // The count is the caller's to watch.
  loader_globals.stream_cursor = bytes + 3;
  // The loop left the count at 0. One more call still reads a byte and wraps the count to
  // 0xFFFFFFFF; the cursor was set back to the last byte so that this read stays inside the array.
  EXPECT_EQ(next_stream_byte(), 0xFFu);
  EXPECT_EQ(loader_globals.stream_bytes_left, 0xFFFFFFFFu);
}

}  // namespace
