/*
 * Collects what the image tests compare: file contents, command output, symbol addresses and test
 * options. nm_symbols parses the text that run captures and does not look at the exit status, so a
 * failing nm shows up as absent symbols. A file that cannot be opened reads as empty, which
 * callers must check for.
 */
#include "elf_read.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace image_test {

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) { return std::ifstream(path).good(); }

// *status receives what pclose returns, a wait status in which 0 means success, or -1 when no pipe
// could be opened.
std::string run(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  const int rc = pclose(pipe);
  if (status) *status = rc;
  return out;
}

std::map<std::string, symbol> nm_symbols(const std::string& nm, const std::string& elf) {
  std::map<std::string, symbol> symbols;
  std::istringstream lines(run("'" + nm + "' -S '" + elf + "'"));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    // "value [size] type name"; the cross nm may print 64-bit sign-extended values.
    if (f.size() < 3 || f[0].find_first_not_of("0123456789abcdef") != std::string::npos) continue;
    symbol s;
    // Keeps the low 32 bits, so a sign-extended ffffffff81800000 becomes 0x81800000.
    s.value = uint32_t(std::strtoull(f[0].c_str(), nullptr, 16));
    if (f.size() >= 4) s.size = uint32_t(std::strtoull(f[1].c_str(), nullptr, 16));
    // The name is the last field with or without a size column. When a name occurs twice, the
    // later line wins.
    symbols[f.back()] = s;
  }
  return symbols;
}

// Steps through the arguments in pairs from argv[1]. A last argument without a partner is ignored,
// and a pair whose key lacks the dashes is skipped.
std::map<std::string, std::string> options(int argc, char** argv) {
  std::map<std::string, std::string> o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key.rfind("--", 0) == 0) o[key.substr(2)] = argv[i + 1];
  }
  return o;
}

}  // namespace image_test
