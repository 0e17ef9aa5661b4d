// The stream an image was built with from a kernel: its header, its place at the image's
// end, and that the LZMA SDK's decoder turns it back into exactly the kernel, with no end
// marker and no byte left over.
#include <gtest/gtest.h>

#include <cstdlib>

#include "LzmaDec.h"
#include "elf_read.h"

namespace {

std::map<std::string, std::string> opt;

// Reads n bytes, at most 8, from the highest down, so each step moves the earlier ones up: 00 00
// 80 00 gives 0x00800000. The caller makes sure that b reaches at + n.
uint64_t le(const std::vector<uint8_t>& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}

void* alloc(void*, size_t size) { return std::malloc(size); }
void release(void*, void* address) { std::free(address); }

// Byte 0 holds the properties, bytes 1 to 4 the dictionary size and bytes 5 to 12 the length. Base
// 0 lets the options be written in decimal or with 0x.
TEST(ImageStream, HeaderDeclaresTheKernelsExactLengthAndTheChosenSettings) {
  const auto stream = image_test::read_file(opt["dir"] + "/stream.lzma");
  const auto kernel = image_test::read_file(opt["kernel"]);
  ASSERT_GE(stream.size(), 13u);
  ASSERT_FALSE(kernel.empty());
  EXPECT_EQ(stream[0], std::stoul(opt["properties"], nullptr, 0));
  EXPECT_EQ(le(stream, 1, 4), std::stoul(opt["dict"], nullptr, 0));
  EXPECT_EQ(le(stream, 5, 8), kernel.size());
}

TEST(ImageStream, IsTheImagesTail) {
  const auto stream = image_test::read_file(opt["dir"] + "/stream.lzma");
  const auto bin = image_test::read_file(opt["dir"] + "/loader.bin");
  ASSERT_FALSE(stream.empty());
  // Strictly greater, since the loader's code must come before the stream.
  ASSERT_GT(bin.size(), stream.size());
  EXPECT_TRUE(std::equal(stream.begin(), stream.end(), bin.end() - long(stream.size())));
}

TEST(ImageStream, DecodesToTheKernelWithoutEndMarkerUpToItsLastByte) {
  const auto stream = image_test::read_file(opt["dir"] + "/stream.lzma");
  const auto kernel = image_test::read_file(opt["kernel"]);
  ASSERT_GE(stream.size(), 13u);
  std::vector<uint8_t> out(kernel.size() + 64, 0xA5);
  // Both sizes go in as limits and come back as the amounts written and consumed, which the checks
  // below rely on.
  SizeT out_size = kernel.size();
  SizeT in_size = stream.size() - 13;
  ELzmaStatus status;
  ISzAlloc allocator = {alloc, release};
  // The header's first five bytes serve as the SDK's properties; the eight size bytes are skipped
  // and the data starts at 13. LZMA_FINISH_END demands that the stream can end exactly at the
  // output limit.
  const SRes result = LzmaDecode(out.data(), &out_size, stream.data() + 13, &in_size, stream.data(),
                                 LZMA_PROPS_SIZE, LZMA_FINISH_END, &status, &allocator);
  EXPECT_EQ(result, SZ_OK);
  // The status for a stream that may end here without a marker; decoding an end marker would give
  // LZMA_STATUS_FINISHED_WITH_MARK instead.
  EXPECT_EQ(status, LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK);
  EXPECT_EQ(in_size, stream.size() - 13) << "compressed bytes left over";
  ASSERT_EQ(out_size, kernel.size());
  EXPECT_TRUE(std::equal(kernel.begin(), kernel.end(), out.begin()));
}

}  // namespace

int main(int argc, char** argv) {
  // Runs before options so that GoogleTest's flags are gone when the arguments are paired up.
  testing::InitGoogleTest(&argc, argv);
  opt = image_test::options(argc, argv);
  return RUN_ALL_TESTS();
}
