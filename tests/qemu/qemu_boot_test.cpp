// The Malta image booted by QEMU's own boot code (-kernel), and the sample kernel booted
// the same way without the loader: the loader's texts, and the kernel's two reports.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <iostream>
#include <map>

#include "board/emuboard.h"
#include "elf_read.h"

extern char** environ;

namespace {

std::map<std::string, std::string> opt;
constexpr uint32_t link_address = 0x81800000;

struct run_result {
  int status = -1;  // of scripts/qemu.sh: 0 when the board was reset, 124 on the time limit
  std::string console;
};

// One boot under QEMU, through the script a person would use.
run_result boot(const std::string& elf, unsigned mib, const std::string& name) {
  const std::string out = opt["work"] + "/" + name + ".console";
  const std::string m = std::to_string(mib);
  const std::string limit = opt["limit"];
  std::vector<std::string> args = {"bash", opt["script"], "-m", m, "-t", limit, "-o", out, elf};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  run_result r;
  pid_t pid;
  if (posix_spawnp(&pid, "bash", nullptr, nullptr, argv.data(), environ) != 0) return r;
  int ws = 0;
  if (waitpid(pid, &ws, 0) != pid) return r;
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  if (image_test::file_exists(out)) {
    const auto bytes = image_test::read_file(out);
    r.console.assign(bytes.begin(), bytes.end());
  }
  return r;
}

// The image's own notice, the one text whose wording is the build's choice.
std::string notice_of(const std::string& dir) {
  const auto symbols = image_test::nm_symbols(opt["nm"], dir + "/link/loader.link.elf");
  const auto bin = image_test::read_file(dir + "/loader.bin");
  const auto it = symbols.find("notice_text");
  if (it == symbols.end() || it->second.value < link_address ||
      it->second.value - link_address >= bin.size())
    return "";
  std::string s;
  for (size_t i = it->second.value - link_address; i < bin.size() && bin[i]; ++i) s += char(bin[i]);
  return s;
}

constexpr const char* report_first = "sample kernel: entry state\n";
constexpr const char* report_last = "sample kernel: stop\n";

// The sample kernel's report, from its first line on.
std::map<std::string, uint32_t> report_of(const std::string& console) {
  const size_t start = console.find(report_first);
  if (start == std::string::npos) return {};
  return emuboard::parse_report(console.substr(start));
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(QemuBoot, LoaderPrintsItsBootTextsThenTheKernelReports) {
  const std::string notice = notice_of(opt["loader-dir"]);
  ASSERT_FALSE(notice.empty()) << "no notice_text in the image";
  EXPECT_EQ(notice.find('\n'), notice.size() - 1) << "the notice is not one line: " << notice;
  EXPECT_EQ(notice.find('%'), std::string::npos) << notice;

  const run_result r = boot(opt["loader-dir"] + "/loader.elf", 64, "loader_texts");
  ASSERT_EQ(r.status, 0) << "QEMU did not end by the kernel's reset\n" << r.console;
  const std::string texts = emuboard::as_sent("\n\nBrisvel kernel loader for AR7XXX/AR9XXX\n") +
                            emuboard::as_sent(notice) + emuboard::as_sent("Decompressing kernel... ") +
                            emuboard::as_sent("done!\n") +
                            emuboard::as_sent("Starting kernel at 80060000...\n\n");
  ASSERT_GE(r.console.size(), texts.size()) << r.console;
  EXPECT_EQ(r.console.substr(0, texts.size()), texts);

  // Straight behind the texts the kernel runs, on the same port, to its stop.
  const std::string report = r.console.substr(texts.size());
  EXPECT_EQ(report.rfind(report_first, 0), 0u) << report;
  EXPECT_TRUE(ends_with(report, report_last)) << report;
}

// QEMU's boot code passes argc, argv, envp and the memory size; the memory size is ours to
// choose, so two sizes show the words are carried, not made.
class QemuHandOff : public testing::TestWithParam<unsigned> {};

TEST_P(QemuHandOff, KernelGetsTheSameArgumentWordsWithAndWithoutTheLoader) {
  const unsigned mib = GetParam();
  const std::string tag = std::to_string(mib);
  const run_result through = boot(opt["loader-dir"] + "/loader.elf", mib, "loader_" + tag);
  const run_result direct = boot(opt["kernel-elf"], mib, "kernel_" + tag);
  ASSERT_EQ(through.status, 0) << "through the loader:\n" << through.console;
  ASSERT_EQ(direct.status, 0) << "kernel alone:\n" << direct.console;
  ASSERT_TRUE(ends_with(through.console, report_last)) << through.console;
  ASSERT_TRUE(ends_with(direct.console, report_last)) << direct.console;

  const auto a = report_of(through.console);
  const auto b = report_of(direct.console);
  for (const char* key : {"a0", "a1", "a2", "a3", "start", "size", "crc32"}) {
    SCOPED_TRACE(key);
    ASSERT_EQ(a.count(key), 1u);
    ASSERT_EQ(b.count(key), 1u);
    EXPECT_EQ(a.at(key), b.at(key));
  }
  EXPECT_EQ(b.at("a3"), mib << 20) << "QEMU's memory size word";

  // For the record: the whole entry state of both boots.
  std::cout << "-m " << mib << ": key, through the loader, kernel alone\n";
  for (const auto& [key, value] : b) {
    const auto it = a.find(key);
    char line[64];
    if (it == a.end())
      std::snprintf(line, sizeof line, "(missing) %08x", value);
    else
      std::snprintf(line, sizeof line, "%08x %08x%s", it->second, value,
                    it->second == value ? "" : "  differs");
    std::cout << "  " << key << " " << line << "\n";
  }
}

INSTANTIATE_TEST_SUITE_P(MemorySizes, QemuHandOff, testing::Values(64u, 128u),
                         [](const auto& info) { return std::to_string(info.param) + "MiB"; });

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  opt = image_test::options(argc, argv);
  for (const char* key : {"script", "loader-dir", "kernel-elf", "nm", "work", "limit"}) {
    if (!opt.count(key)) {
      std::fprintf(stderr, "qemu_boot_test: --%s missing\n", key);
      return 2;
    }
  }
  return RUN_ALL_TESTS();
}
