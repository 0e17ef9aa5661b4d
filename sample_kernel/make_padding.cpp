// make_padding OUT TOTAL SMALL_IMAGE FILE...: writes the bytes of FILE... in turn, cut so
// that SMALL_IMAGE (rounded up to 4 bytes) followed by them makes TOTAL bytes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

// Fills OUT with the bytes that bring a small image up to a wanted total size. The image is opened
// only for its length; the files are then copied in command-line order until nothing is left to
// fill, and too little input ends in exit code 1.
int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: make_padding OUT TOTAL SMALL_IMAGE FILE...\n");
    return 2;
  }
  const unsigned long total = strtoul(argv[2], nullptr, 0);
  std::ifstream small(argv[3], std::ios::binary | std::ios::ate);
  if (!small) {
    fprintf(stderr, "make_padding: cannot read %s\n", argv[3]);
    return 1;
  }
  // Opened at its end, the stream's position is the file's size; rounding goes up to the next
  // multiple of 4, so 4097 becomes 4100.
  const unsigned long base = (static_cast<unsigned long>(small.tellg()) + 3) & ~3ul;
  if (base > total) {
    fprintf(stderr, "make_padding: %s is larger than %lu bytes\n", argv[3], total);
    return 1;
  }
  unsigned long left = total - base;
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  std::vector<char> buf(1 << 20);
  for (int i = 4; i < argc && left; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      fprintf(stderr, "make_padding: cannot read %s\n", argv[i]);
      return 1;
    }
    // A short read at a file's end sets the stream's fail state and ends this loop; gcount() still
    // counts its bytes.
    while (left && in) {
      in.read(buf.data(), static_cast<std::streamsize>(std::min<unsigned long>(buf.size(), left)));
      out.write(buf.data(), in.gcount());
      left -= static_cast<unsigned long>(in.gcount());
    }
  }
  if (left) {
    fprintf(stderr, "make_padding: the files give %lu bytes too few\n", left);
    return 1;
  }
  return out ? 0 : 1;
}
