// Decoding the kernel: streams from the SDK's encoder and streams written symbol by symbol,
// run through the header read, the set-up and the decoding as the loader runs them.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "LzmaDec.h"
#include "tests/decoder/loader_run.h"
#include "tests/decoder/lzma_writer.h"
#include "tests/decoder/sdk_encoder.h"

namespace {

using namespace lzma_test;

typedef std::function<void(lzma_writer&)> symbols;

struct written_stream {
  std::vector<uint8_t> data;    // compressed data, behind the header
  std::vector<uint8_t> output;  // what the symbols stand for
  lzma_writer writer;           // as it stood after the last symbol
};

written_stream write(const symbols& s, unsigned lc = 1, unsigned lp = 2, unsigned pb = 2,
                     uint32_t code_offset = 0) {
  lzma_writer w(lc, lp, pb);
  s(w);
  written_stream out{w.finish(code_offset), w.output(), w};
  return out;
}

std::vector<uint8_t> stream_of(const std::vector<uint8_t>& data, uint64_t declared,
                               uint8_t props = properties(1, 2, 2), uint32_t dict = 1 << 20) {
  return concat(alone_header(props, dict, declared), data);
}

std::vector<uint8_t> cut(std::vector<uint8_t> data, size_t length) {
  data.resize(length);
  return data;
}

// Literals, then reps of the last byte, up to n bytes.
void fill_to(lzma_writer& w, size_t n, uint8_t byte = 'k') {
  if (w.output().size() < n) w.literal(byte);
  while (w.output().size() < n) {
    const size_t left = n - w.output().size();
    if (left == 1) {
      w.short_rep();
    } else {
      w.long_rep(0, left < 273 ? static_cast<uint32_t>(left) : 273);
    }
  }
}

std::vector<uint8_t> text_like(size_t n, uint32_t seed) {
  static const char* words[] = {"kernel ", "loader ", "stream ", "decode ", "range ",
                                "match ",  "literal ", "board ", "cache ",  "\n"};
  const std::vector<uint8_t> pick = pseudo_random_bytes(n, seed);
  std::vector<uint8_t> out;
  for (size_t i = 0; out.size() < n; ++i) {
    for (const char* c = words[pick[i % n] % 10]; *c && out.size() < n; ++c) out.push_back(*c);
  }
  return out;
}

// --- Streams from the SDK's encoder -------------------------------------------------------

struct sdk_case {
  const char* name;
  sdk_settings settings;
  std::vector<uint8_t> data;
};
void PrintTo(const sdk_case& c, std::ostream* os) { *os << c.name; }

class SdkStreams : public ::testing::TestWithParam<sdk_case> {};

// The whole stream decodes to the input and is taken to its last byte: without it the
// decoding fails. A stream with an end marker declares all ones, so it runs to the marker.
TEST_P(SdkStreams, DecodeToTheirInputTakingEveryByte) {
  const sdk_case& c = GetParam();
  const std::vector<uint8_t> stream =
      sdk_stream(c.data, c.settings, c.settings.end_marker ? ~uint64_t{0} : c.data.size());

  const loader_run run = run_loader(stream);
  ASSERT_TRUE(run.accepted);
  ASSERT_EQ(run.result, decode_success);
  EXPECT_EQ(run.head(c.data.size()), c.data);
  EXPECT_TRUE(run.untouched_from(c.data.size()));

  const std::vector<uint8_t> short_by_one = cut(stream, stream.size() - 1);
  EXPECT_EQ(run_loader(short_by_one).result, decode_data_error);
}

sdk_settings settings(unsigned lc, unsigned lp, unsigned pb, bool end_marker) {
  sdk_settings s;
  s.lc = lc;
  s.lp = lp;
  s.pb = pb;
  s.end_marker = end_marker;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SdkStreams,
    ::testing::Values(
        sdk_case{"delivered_properties_text", settings(1, 2, 2, false), text_like(150000, 7)},
        sdk_case{"default_properties_text", settings(3, 0, 2, false), text_like(70001, 8)},
        sdk_case{"no_context_end_marker", settings(0, 0, 0, true), text_like(40000, 9)},
        sdk_case{"largest_context_random", settings(8, 4, 4, false),
                 pseudo_random_bytes(30000, 10)},
        sdk_case{"position_bits_runs", settings(4, 1, 3, true),
                 concat(std::vector<uint8_t>(5000, 0), text_like(9000, 11))},
        sdk_case{"literal_position_only", settings(0, 4, 0, false), text_like(20000, 12)}),
    [](const ::testing::TestParamInfo<sdk_case>& info) { return std::string(info.param.name); });

TEST(FirstByte, PlaysNoPart) {
  const std::vector<uint8_t> data = text_like(20000, 3);
  const std::vector<uint8_t> stream = sdk_stream(data, settings(1, 2, 2, false));
  ASSERT_EQ(stream[13], 0x00);
  for (uint8_t first : {0x01, 0xA5, 0xFF}) {
    std::vector<uint8_t> changed = stream;
    changed[13] = first;
    const loader_run run = run_loader(changed);
    ASSERT_EQ(run.result, decode_success) << int(first);
    EXPECT_EQ(run.head(data.size()), data) << int(first);
  }
}

// --- The range coder's start --------------------------------------------------------------

TEST(Start, FewerThanFiveBytesIsADataError) {
  for (size_t length = 0; length < 5; ++length) {
    for (uint64_t declared : {uint64_t{0}, uint64_t{100}}) {
      const loader_run run = run_loader(stream_of(std::vector<uint8_t>(length, 0), declared));
      EXPECT_EQ(run.result, decode_data_error) << length << " bytes, size " << declared;
      EXPECT_TRUE(run.untouched_from(0));
    }
  }
}

TEST(Start, FiveBytesAndSizeZeroIsSuccessWithNothingWritten) {
  for (uint8_t b : {0x00, 0xFF}) {
    const loader_run run = run_loader(stream_of(std::vector<uint8_t>(5, b), 0));
    EXPECT_EQ(run.result, decode_success);
    EXPECT_TRUE(run.untouched_from(0));
  }
}

// --- The output limit ----------------------------------------------------------------------

// 8 literals, a 40-byte match that overlaps itself, a literal, a long rep, literals: 57 bytes.
void mixed_symbols(lzma_writer& w) {
  for (uint8_t c : std::string("abcdefgh")) w.literal(c);
  w.match(2, 40);
  w.literal('X');
  w.long_rep(0, 6);
  w.literal('Y');
  w.literal('Z');
}

TEST(Limit, BelowTheStreamWritesExactlyTheLimit) {
  const written_stream s = write(mixed_symbols);
  ASSERT_EQ(s.output.size(), 57u);
  // 8: right before the match; 9 and 30: inside it; 48: at its end; 52: inside the rep.
  for (uint32_t limit : {0u, 1u, 8u, 9u, 30u, 48u, 49u, 52u, 56u, 57u}) {
    const loader_run run = run_loader(stream_of(s.data, limit));
    EXPECT_EQ(run.result, decode_success) << limit;
    EXPECT_EQ(run.head(limit), std::vector<uint8_t>(s.output.begin(), s.output.begin() + limit))
        << limit;
    EXPECT_TRUE(run.untouched_from(limit)) << limit;
  }
}

// --- End markers ---------------------------------------------------------------------------

struct end_case {
  const char* name;
  size_t before;        // bytes before the end marker
  uint64_t declared;
  uint32_t marker_length;
  uint32_t code_offset; // Code left at the end
};
void PrintTo(const end_case& c, std::ostream* os) { *os << c.name; }

class EndMarker : public ::testing::TestWithParam<end_case> {};

TEST_P(EndMarker, EndsDecodingWithSuccess) {
  const end_case& c = GetParam();
  const written_stream s = write(
      [&](lzma_writer& w) {
        if (c.before) {
          mixed_symbols(w);
          fill_to(w, c.before);
        }
        w.end_marker(c.marker_length);
      },
      1, 2, 2, c.code_offset);
  ASSERT_EQ(s.output.size(), c.before);

  const loader_run run = run_loader(stream_of(s.data, c.declared));
  EXPECT_EQ(run.result, decode_success);
  EXPECT_EQ(run.head(c.before), s.output);
  // The rest of the declared area keeps what it held.
  EXPECT_TRUE(run.untouched_from(c.before));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndMarker,
    ::testing::Values(end_case{"before_the_declared_size", 300, 1000, 2, 0},
                      end_case{"alone", 0, 64, 2, 0},
                      end_case{"alone_size_zero", 0, 0, 2, 0},
                      end_case{"alone_size_all_ones", 0, ~uint64_t{0}, 2, 0},
                      end_case{"size_all_ones", 5000, ~uint64_t{0}, 2, 0},
                      end_case{"longest_length", 300, 1000, 273, 0},
                      end_case{"code_not_zero_after_it", 300, 1000, 2, 0x12345}),
    [](const ::testing::TestParamInfo<end_case>& info) { return std::string(info.param.name); });

// With the declared size reached first the end marker is never decoded: the stream cut to
// the bytes that the data before it needs still decodes, and one byte less does not.
TEST(EndMarkerAtTheDeclaredSize, IsNeverRead) {
  size_t needed = 0;
  const written_stream s = write([&](lzma_writer& w) {
    mixed_symbols(w);
    fill_to(w, 700);
    needed = w.taken() + (w.end_needs_byte() ? 1 : 0);
    w.end_marker();
  });
  ASSERT_LT(needed, s.data.size());

  const loader_run run = run_loader(stream_of(cut(s.data, needed), 700));
  EXPECT_EQ(run.result, decode_success);
  EXPECT_EQ(run.head(700), s.output);
  EXPECT_TRUE(run.untouched_from(700));

  EXPECT_EQ(run_loader(stream_of(cut(s.data, needed - 1), 700)).result, decode_data_error);
}

// --- The window is the output area -------------------------------------------------------

TEST(Window, MatchesFartherBackThanTheDictionarySizeDecode) {
  const std::vector<uint8_t> front = pseudo_random_bytes(20000, 5);
  const written_stream s = write([&](lzma_writer& w) {
    for (uint8_t b : front) w.literal(b);
    w.match(19999, 200);  // the very first bytes
    w.literal('q');
    w.long_rep(0, 100);
    w.match(12345, 273);
  });
  const std::vector<uint8_t> stream = stream_of(s.data, s.output.size(), properties(1, 2, 2), 4096);

  // The SDK's own one-call decoder holds the distances against the header's 4,096 bytes.
  {
    std::vector<uint8_t> out(s.output.size());
    SizeT out_len = out.size(), in_len = s.data.size();
    ELzmaStatus status;
    ISzAlloc heap = {[](void*, size_t n) { return malloc(n); }, [](void*, void* a) { free(a); }};
    ASSERT_EQ(LzmaDecode(out.data(), &out_len, s.data.data(), &in_len, stream.data(), 5,
                         LZMA_FINISH_ANY, &status, &heap),
              SZ_ERROR_DATA);
  }

  const loader_run run = run_loader(stream);
  EXPECT_EQ(run.result, decode_success);
  EXPECT_EQ(run.head(s.output.size()), s.output);
}

struct first_symbol_case {
  const char* name;
  symbols write;
};
void PrintTo(const first_symbol_case& c, std::ostream* os) { *os << c.name; }

class FirstSymbol : public ::testing::TestWithParam<first_symbol_case> {};

// Nothing lies behind the first byte: any rep or match there reaches before the output.
TEST_P(FirstSymbol, ReachingBackIsADataError) {
  const written_stream s = write([&](lzma_writer& w) {
    GetParam().write(w);
    fill_to(w, 100);
  });
  const loader_run run = run_loader(stream_of(s.data, 100));
  EXPECT_EQ(run.result, decode_data_error);
  EXPECT_TRUE(run.untouched_from(0));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstSymbol,
    ::testing::Values(
        first_symbol_case{"short_rep", [](lzma_writer& w) { w.short_rep(); }},
        first_symbol_case{"match", [](lzma_writer& w) { w.match(0, 2); }},
        first_symbol_case{"long_match", [](lzma_writer& w) { w.match(0, 273); }},
        first_symbol_case{"long_rep_0", [](lzma_writer& w) { w.long_rep(0, 2); }},
        first_symbol_case{"long_rep_1", [](lzma_writer& w) { w.long_rep(1, 9); }},
        first_symbol_case{"long_rep_2", [](lzma_writer& w) { w.long_rep(2, 17); }},
        first_symbol_case{"long_rep_3", [](lzma_writer& w) { w.long_rep(3, 30); }}),
    [](const ::testing::TestParamInfo<first_symbol_case>& info) {
      return std::string(info.param.name);
    });

// Behind one byte the starting distances (all 0) name that byte.
TEST(StartingReps, RepeatTheByteWrittenLast) {
  const written_stream s = write([](lzma_writer& w) {
    w.literal('A');
    w.short_rep();
    w.long_rep(0, 5);
    w.literal('B');
    w.long_rep(3, 3);
    w.long_rep(2, 2);
    w.long_rep(1, 4);
  });
  ASSERT_EQ(std::string(s.output.begin(), s.output.end()), "AAAAAAABBBBBBBBBB");
  const loader_run run = run_loader(stream_of(s.data, s.output.size()));
  EXPECT_EQ(run.result, decode_success);
  EXPECT_EQ(run.head(s.output.size()), s.output);
}

// --- The end of the compressed data -------------------------------------------------------

// Every symbol kind, a match with direct bits among them.
void varied_symbols(lzma_writer& w) {
  for (uint8_t b : pseudo_random_bytes(400, 21)) w.literal(b);
  w.match(300, 20);
  w.match(3, 2);
  w.literal('x');
  w.short_rep();
  w.long_rep(1, 12);
  w.match(150, 100);
  w.long_rep(2, 7);
  w.long_rep(3, 40);
  w.literal('y');
  w.match(390, 273);
}

TEST(DataEnd, CutBeforeAByteABitNeedsIsADataError) {
  const written_stream s = write(varied_symbols);
  const std::vector<byte_need> needs = s.writer.needs();
  bool direct = false;
  for (const byte_need& n : needs) direct |= n.kind == bit_kind::direct;
  ASSERT_TRUE(direct);

  for (const byte_need& n : needs) {
    const loader_run run = run_loader(stream_of(cut(s.data, n.offset), s.output.size()));
    EXPECT_EQ(run.result, decode_data_error)
        << "cut at " << n.offset << (n.kind == bit_kind::direct ? " (direct bit)" : "");
  }
  const loader_run run = run_loader(stream_of(s.data, s.output.size()));
  EXPECT_EQ(run.result, decode_success);
  EXPECT_EQ(run.head(s.output.size()), s.output);
}

// The end test asks for one byte behind the last one taken when Range is below 2^24, and
// for none otherwise; the byte itself is not needed.
TEST(DataEnd, EndTestAsksForAByteOnlyWhenRangeIsLow) {
  for (bool range_low : {true, false}) {
    auto literals = [](size_t n) {
      return write([n](lzma_writer& w) {
        for (uint8_t b : pseudo_random_bytes(n, 33)) w.literal(b);
      });
    };
    size_t n = 1;
    while (n < 200 && literals(n).writer.end_needs_byte() != range_low) ++n;
    ASSERT_LT(n, 200u);
    const written_stream s = literals(n);
    const size_t taken = s.writer.taken();
    const uint64_t size = s.output.size();

    const loader_run exact = run_loader(stream_of(cut(s.data, taken), size));
    const loader_run one_more = run_loader(stream_of(cut(s.data, taken + 1), size));
    const loader_run one_less = run_loader(stream_of(cut(s.data, taken - 1), size));
    if (range_low) {
      EXPECT_EQ(exact.result, decode_data_error);
      EXPECT_EQ(one_more.result, decode_success);
      EXPECT_EQ(one_more.head(size), s.output);
    } else {
      EXPECT_EQ(exact.result, decode_success);
      EXPECT_EQ(exact.head(size), s.output);
    }
    EXPECT_EQ(one_less.result, decode_data_error);
  }
}

// --- The kernel room ----------------------------------------------------------------------

struct room_case {
  const char* name;
  size_t before;      // bytes written before the stream's end or its end marker
  bool end_marker;
  uint64_t declared;
  decode_result result;
};
void PrintTo(const room_case& c, std::ostream* os) { *os << c.name; }

class Room : public ::testing::TestWithParam<room_case> {};

constexpr uint32_t small_room = 4096;

TEST_P(Room, NothingIsWrittenAtOrAboveIt) {
  const room_case& c = GetParam();
  const written_stream s = write([&](lzma_writer& w) {
    mixed_symbols(w);
    // Up to a few bytes short of the end, then a match across it.
    fill_to(w, c.before - 10);
    w.match(5, 10);
    if (c.end_marker) w.end_marker();
  });
  ASSERT_EQ(s.output.size(), c.before);

  const loader_run run = run_loader(stream_of(s.data, c.declared), small_room);
  EXPECT_EQ(run.result, c.result);
  const size_t inside = c.before < small_room ? c.before : small_room;
  EXPECT_EQ(run.head(inside), std::vector<uint8_t>(s.output.begin(), s.output.begin() + inside));
  EXPECT_TRUE(run.untouched_from(inside));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Room,
    ::testing::Values(
        room_case{"declared_over_it_no_end_marker", 5000, false, 5000, decode_data_error},
        room_case{"declared_over_it_stream_ends_at_it", small_room, false, 5000,
                  decode_data_error},
        room_case{"declared_over_it_end_marker_inside", 3000, true, 5000, decode_success},
        room_case{"all_ones_end_marker_inside", 3000, true, ~uint64_t{0}, decode_success},
        room_case{"all_ones_end_marker_right_at_it", small_room, true, ~uint64_t{0},
                  decode_success},
        room_case{"all_ones_end_marker_behind_it", 4100, true, ~uint64_t{0},
                  decode_data_error},
        room_case{"declared_equal_to_it", small_room, false, small_room, decode_success}),
    [](const ::testing::TestParamInfo<room_case>& info) { return std::string(info.param.name); });

// Past a full room the only symbol that is not a data error is an end marker.
TEST(Room, AnySymbolButAnEndMarkerBehindAFullRoomIsADataError) {
  const std::vector<symbols> behind = {
      [](lzma_writer& w) { w.literal('z'); },
      [](lzma_writer& w) { w.short_rep(); },
      [](lzma_writer& w) { w.long_rep(0, 2); },
      [](lzma_writer& w) { w.match(100, 50); },
  };
  for (size_t i = 0; i < behind.size(); ++i) {
    const written_stream s = write([&](lzma_writer& w) {
      mixed_symbols(w);
      fill_to(w, small_room);
      behind[i](w);
      w.end_marker();
    });
    const loader_run run = run_loader(stream_of(s.data, ~uint64_t{0}), small_room);
    EXPECT_EQ(run.result, decode_data_error) << "symbol " << i;
    EXPECT_TRUE(run.untouched_from(small_room)) << "symbol " << i;
  }
}

}  // namespace
