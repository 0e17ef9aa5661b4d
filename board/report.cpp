// Host-side helpers: CRC-32, the console's line view and the sample kernel's report lines.
#include <sstream>

#include "board/emuboard.h"

namespace emuboard {

// The inversion on entry undoes the one on exit, so passing an earlier result as crc continues it
// over the next chunk; a size of 0 returns crc unchanged.
uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Gives text as console_write puts it on the line, with '\r' after each '\n': "a\n" becomes
// "a\n\r".
std::string as_sent(const std::string& text) {
  std::string out;
  for (char c : text) {
    out.push_back(c);
    if (c == '\n') out.push_back('\r');
  }
  return out;
}

std::map<std::string, uint32_t> parse_report(const std::string& console) {
  std::map<std::string, uint32_t> out;
  std::istringstream in(console);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t eq = line.find('=');
    // Takes one '=' and exactly eight digits after a non-empty name: "epc=80060000" has eq 3 and
    // size 12. Eight hex digits always fit uint32_t.
    if (eq == std::string::npos || eq == 0 || line.size() != eq + 9) continue;
    bool ok = true;
    for (size_t i = 0; i < eq; ++i) ok &= (line[i] >= 'a' && line[i] <= 'z') || (line[i] >= '0' && line[i] <= '9');
    for (size_t i = eq + 1; i < line.size(); ++i)
      ok &= (line[i] >= '0' && line[i] <= '9') || (line[i] >= 'a' && line[i] <= 'f');
    // A repeated name keeps its last value.
    if (ok) out[line.substr(0, eq)] = uint32_t(std::stoul(line.substr(eq + 1), nullptr, 16));
  }
  return out;
}

}  // namespace emuboard
