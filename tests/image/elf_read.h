// Reading images back for the tests: files, and the output of binutils' own readers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace image_test {

std::vector<uint8_t> read_file(const std::string& path);
bool file_exists(const std::string& path);

// Runs a shell command; its standard output, and its exit status in *status.
std::string run(const std::string& command, int* status = nullptr);

struct symbol {
  uint32_t value = 0;
  uint32_t size = 0;
};
// The defined symbols of an ELF file as `nm -S` lists them.
std::map<std::string, symbol> nm_symbols(const std::string& nm, const std::string& elf);

// The arguments after the test framework's own: "--key value" pairs.
std::map<std::string, std::string> options(int argc, char** argv);

}  // namespace image_test
