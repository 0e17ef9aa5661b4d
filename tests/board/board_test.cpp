// The emulated board, on small programs of its own and on the sample kernel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <thread>

#include "board/emuboard.h"

// Runs small MIPS programs and the sample kernel on the emulated board and compares what the board
// recorded with what the programs must have done. A test fills eb::settings, hands them to eb::run
// or to an eb::board, and first asserts how the run ended, since the later checks on registers,
// traces and console rest on that. Expected addresses come from the ELF files' symbols, so they
// follow the programs when these are rebuilt. LongRun instead starts the command as a child
// process, and the last tests check image loading, placement and the memory map without running a
// program.
extern char** environ;

namespace eb = emuboard;

namespace {

std::string program(const std::string& name) { return std::string(PROGRAM_DIR) + "/" + name + ".elf"; }

// Looks the label up in the program's ELF, also for tests that run the raw .bin of the same
// program. A missing label throws, so it cannot pass for address 0.
uint32_t symbol(const std::string& prog, const std::string& name) {
  const auto v = eb::elf_symbol(program(prog), name);
  if (!v) throw std::runtime_error(prog + ": no symbol " + name);
  return *v;
}

// The time budget bounds a program that does not reach its end. Callers change the settings
// afterwards, as the time_budget case does with 0.2.
eb::settings with_program(const std::string& name) {
  eb::settings s;
  s.program = eb::load_elf(program(name));
  s.time_budget = 20;
  return s;
}

// ---------------------------------------------------------------------------------------
// The sample kernel booted directly: it reports what the firmware set, and its own CRC.

struct boot_case {
  const char* name;
  // The ELF brings its own address and entry. The two raw placements put the same bytes at
  // 0x80060000 or at 0xA0060000, the cached and the uncached view of physical address 0x00060000.
  enum { elf, raw_kseg0, raw_kseg1 } placement;
  std::array<uint32_t, 4> args;
  uint32_t sp;  // 0: the firmware's default
  eb::cp0_values cp0;
};

class SampleKernel : public testing::TestWithParam<boot_case> {};

TEST_P(SampleKernel, ReportsTheFirmwaresStateAndItsOwnCrc) {
  const boot_case& c = GetParam();
  eb::settings s;
  const std::vector<uint8_t> bin = eb::read_file(SAMPLE_KERNEL);
  switch (c.placement) {
    case boot_case::elf: s.program = eb::load_elf(SAMPLE_KERNEL_ELF); break;
    case boot_case::raw_kseg0: s.program = eb::raw_image(bin, 0x80060000u); break;
    case boot_case::raw_kseg1: s.program = eb::raw_image(bin, 0xA0060000u); break;
  }
  s.args = c.args;
  s.sp = c.sp;
  s.cp0 = c.cp0;
  s.time_budget = 20;
  const eb::result r = eb::run(s);

  // Fatal on purpose: the checks below cut the console at fixed places and need a complete report.
  ASSERT_EQ(r.end, eb::end_kind::kernel_stopped) << r.detail << "\n" << r.console;
  EXPECT_TRUE(r.clean());
  EXPECT_EQ(r.uart_faults, 0u);
  // Each character: a line status read showing THR empty, the write, and another such read.
  size_t writes = 0;
  // platform::putc polls the line status before and after its write, so a write stands between two
  // reads that both show bit 0x20. Removing either poll there breaks this check.
  for (size_t i = 0; i < r.uart.size(); ++i) {
    if (!r.uart[i].write) continue;
    ++writes;
    // Guards the two neighbours taken below: a write as the very first or last access has none on
    // one side.
    ASSERT_TRUE(i > 0 && i + 1 < r.uart.size()) << i;
    for (const eb::uart_access& around : {r.uart[i - 1], r.uart[i + 1]}) {
      EXPECT_FALSE(around.write);
      EXPECT_EQ(around.offset, eb::uart_lsr);
      EXPECT_TRUE(around.value & 0x20);
    }
  }
  EXPECT_EQ(writes, r.console.size());
  // rfind with position 0 can match only at the start, so this asks whether the console begins
  // with the heading.
  EXPECT_EQ(r.console.rfind("sample kernel: entry state\n", 0), 0u) << r.console;
  // The closing line is 20 characters long, its newline included.
  EXPECT_EQ(r.console.substr(r.console.size() - 20), "sample kernel: stop\n");

  auto rep = eb::parse_report(r.console);
  EXPECT_EQ(rep["a0"], c.args[0]);
  EXPECT_EQ(rep["a1"], c.args[1]);
  EXPECT_EQ(rep["a2"], c.args[2]);
  EXPECT_EQ(rep["a3"], c.args[3]);
  // Without a stack pointer of its own the case gets the firmware's, 16 bytes below the end of
  // RAM: with 0x02000000 bytes of RAM that is 0x81FFFFF0.
  EXPECT_EQ(rep["sp"], c.sp ? c.sp : 0x80000000u + s.ram_size - 16);

  // What the CPU held at the jump, as the firmware read it back...
  const eb::cp0_state& f = r.firmware_cp0;
  EXPECT_EQ(rep["status"], f.status);
  EXPECT_EQ(rep["config"], f.config);
  EXPECT_EQ(rep["cause"], f.cause);
  EXPECT_EQ(rep["compare"], f.compare);
  EXPECT_EQ(rep["watchlo"], f.watchlo);
  EXPECT_EQ(rep["watchhi"], f.watchhi);
  // ... and, for every register the case sets, the value it asked for.
  const std::pair<const std::optional<uint32_t>*, const char*> asked[] = {
      {&c.cp0.status, "status"},   {&c.cp0.config, "config"},   {&c.cp0.cause, "cause"},
      {&c.cp0.compare, "compare"}, {&c.cp0.watchlo, "watchlo"}, {&c.cp0.watchhi, "watchhi"}};
  // A register the case leaves unset is skipped, so for reset_state() this loop compares nothing
  // and the read-back values above are the whole check.
  for (auto [v, key] : asked)
    if (*v) {
      EXPECT_EQ(rep[key], **v) << key;
    }

  // The kernel reports the address of its linker symbol, not the one it was entered at, so the
  // value is the same for the case placed at 0xA0060000.
  EXPECT_EQ(rep["start"], 0x80060000u);
  EXPECT_EQ(rep["size"], bin.size());
  EXPECT_EQ(rep["crc32"], eb::crc32(bin));
}

// Leaves each register unset, so the kernel sees what the board itself starts with.
eb::cp0_values reset_state() { return {}; }

// Sets as many awkward bits as the kernel can still run with. KSU says user mode and the
// interrupts are enabled and unmasked, but EXL overrides both: the CPU stays in kernel mode and
// takes no interrupt. Without EXL the kernel could not even fetch from kseg0.
eb::cp0_values busy_state() {
  eb::cp0_values v;
  v.status = 0x0040FF13u;  // BEV, IM7..IM0, KSU user, EXL, IE
  v.config = 0x80008483u;  // K0 = 3
  v.cause = 0x08800000u;   // DC, IV
  v.watchlo = 0x12345678u;
  v.watchhi = 0x00AB0000u;
  v.compare = 0xCAFEF00Du;
  return v;
}

// The counterpart to busy_state(): ERL instead of EXL keeps the CPU in kernel mode, and K0 = 2
// makes kseg0 uncached where 3 makes it cached. The zeros are set explicitly, so unlike unset
// registers they are compared with the report.
eb::cp0_values plain_state() {
  eb::cp0_values v;
  v.status = 0x10400004u;  // CU0, BEV, ERL
  v.config = 0x80008482u;  // K0 = 2
  v.cause = 0;
  v.watchlo = 0;
  v.watchhi = 0;
  v.compare = 0;
  return v;
}

// The stack pointers keep clear of the image: 0x80F00000 lies far above it, and 0x8005FFF0 lies 16
// bytes below its start, from where the stack grows away from it.
INSTANTIATE_TEST_SUITE_P(
    Boots, SampleKernel,
    testing::Values(
        boot_case{"elf_reset_state", boot_case::elf, {0, 0, 0, 0}, 0, reset_state()},
        boot_case{"raw_all_ones", boot_case::raw_kseg0, {~0u, ~0u, ~0u, ~0u}, 0x80F00000u, busy_state()},
        boot_case{"raw_kseg1_addresses", boot_case::raw_kseg1, {0x80060000u, 0x81800000u, 0xB8020000u, 4},
                  0x8005FFF0u, plain_state()}),
    [](const testing::TestParamInfo<boot_case>& i) { return std::string(i.param.name); });

TEST(SampleKernel, PaddedBuildIsKernelSizedAndChecksItself) {
  const std::vector<uint8_t> bin = eb::read_file(SAMPLE_KERNEL_BIG);
  // 15 << 20 is 15,728,640 and 16 << 20 is 16,777,216; the kernel of 15,926,561 bytes used in the
  // memory map test falls between them.
  ASSERT_GE(bin.size(), 15u << 20);
  ASSERT_LE(bin.size(), 16u << 20);
  eb::settings s;
  s.program = eb::raw_image(bin, 0x80060000u);
  // Three times the usual budget, since the kernel takes the CRC of more than 15 MiB one byte at a
  // time.
  s.time_budget = 60;
  const eb::result r = eb::run(s);
  ASSERT_EQ(r.end, eb::end_kind::kernel_stopped) << r.detail;
  auto rep = eb::parse_report(r.console);
  EXPECT_EQ(rep["size"], bin.size());
  EXPECT_EQ(rep["crc32"], eb::crc32(bin));
}

// Boards on several threads at once, one after another on each, end as the same board
// alone, to the instruction.
TEST(SampleKernel, BoardsOnSeveralThreadsRunAsOneAlone) {
  eb::settings s;
  s.program = eb::raw_image(eb::read_file(SAMPLE_KERNEL_BIG), 0x80060000u);
  // The instruction totals compared below need the counter.
  s.count_instructions = true;
  s.time_budget = 60;
  const eb::result alone = eb::run(s);
  ASSERT_EQ(alone.end, eb::end_kind::kernel_stopped) << alone.detail;

  constexpr int threads = 4, rounds = 16;
  // Both vectors get their full size before a thread starts, and thread t touches just its own
  // elements. So nothing is reallocated under a running thread and no lock is needed; the settings
  // are shared but stay unchanged.
  std::vector<std::vector<eb::result>> runs(threads);
  std::vector<std::string> errors(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      // An exception that left the thread's function would terminate the whole test program. Its
      // text is kept instead and reported after the join.
      try {
        for (int i = 0; i < rounds; ++i) runs[t].push_back(eb::run(s));
      } catch (const std::exception& e) {
        errors[t] = e.what();
      }
    });
  // The results may be read only once the threads that write them have ended.
  for (std::thread& t : pool) t.join();
  for (int t = 0; t < threads; ++t) {
    EXPECT_EQ(errors[t], "") << t;
    for (const eb::result& r : runs[t]) {
      EXPECT_EQ(r.end, alone.end) << t << ": " << r.detail;
      EXPECT_EQ(r.pc, alone.pc) << t;
      EXPECT_EQ(r.instructions, alone.instructions) << t;
      EXPECT_EQ(r.console, alone.console) << t;
    }
  }
}

// The kernel tests take eb::crc32 as the expected value, so it is checked here against the
// well-known result for these nine digits. With no bytes the start value 0xFFFFFFFF is simply
// inverted, which gives 0.
TEST(Crc32, MatchesTheUsualCheckValue) {
  const std::string s = "123456789";
  EXPECT_EQ(eb::crc32(reinterpret_cast<const uint8_t*>(s.data()), s.size()), 0xCBF43926u);
  EXPECT_EQ(eb::crc32(nullptr, 0), 0u);
}

// ---------------------------------------------------------------------------------------
// Observation

TEST(Board, TracesCacheAndSyncInOrder) {
  eb::settings s = with_program("trace");
  s.trace_cache = true;
  const eb::result r = eb::run(s);
  ASSERT_EQ(r.end, eb::end_kind::halted) << r.detail;
  using E = eb::trace_event;
  // For the CACHE instruction the third value is its operation: 0x15 writes back and invalidates a
  // data cache line by address, 0x10 invalidates an instruction cache line by address, and 0x01
  // works on the data cache by index. Addresses are expected as the program gave them: 0x8000105C
  // is not rounded down to its 32-byte line.
  const std::vector<E> expected = {
      {E::cache, 0, 0x15, 0x80001000u}, {E::cache, 0, 0x10, 0x80001000u}, {E::cache, 0, 0x15, 0x80001020u},
      {E::cache, 0, 0x15, 0x80001000u}, {E::cache, 0, 0x15, 0x80001020u}, {E::cache, 0, 0x15, 0x80001040u},
      {E::sync, 0, 0, 0},               {E::cache, 0, 0x01, 0x8000105Cu}, {E::cache, 0, 0x10, 0x800010A0u},
      {E::sync, 0, 4, 0},
  };
  EXPECT_EQ(r.cache_trace, expected);
  // The expected events hold 0 where a recorded one has its pc, so the pc of the first is checked
  // separately.
  EXPECT_EQ(r.cache_trace.front().pc, 0x80060008u);
}

TEST(Board, RecordsMtc0AndKeepsTheTimerRegisters) {
  eb::settings s = with_program("trace");
  const eb::result r = eb::run(s);
  ASSERT_EQ(r.end, eb::end_kind::halted) << r.detail;
  EXPECT_EQ(r.pc, symbol("trace", "halt_here"));
  EXPECT_TRUE(r.cache_trace.empty());  // only when asked for

  struct w {
    uint8_t reg, sel;
    uint32_t value;
  };
  // In the order written: Compare (11), Count (9) twice, then WatchLo (18) with select 1 and
  // WatchHi (19). Writes of zero and repeated writes to one register must appear as entries of
  // their own.
  const std::vector<w> expected = {{11, 0, 0x12345678u}, {9, 0, 0}, {9, 0, 0xABCD0000u}, {18, 1, 0}, {19, 0, 0}};
  ASSERT_EQ(r.mtc0.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(r.mtc0[i].reg, expected[i].reg) << i;
    EXPECT_EQ(r.mtc0[i].sel, expected[i].sel) << i;
    EXPECT_EQ(r.mtc0[i].value, expected[i].value) << i;
  }
  // A second run, because the registers are read from the board and eb::run hands back just the
  // result.
  eb::board b(with_program("trace"));
  b.run();
  EXPECT_EQ(b.reg(16), 0x12345678u);  // s0: Compare as written
  // Count reads back exactly as written, so the program sees no ticks between its write and its
  // read.
  EXPECT_EQ(b.reg(17), 0xABCD0000u);  // s1: Count as last written
}

TEST(Board, CountsInstructionsExactly) {
  eb::settings s = with_program("count");
  // The loop reads Compare into t1; the odd value shows at the end that the setting reached the
  // CPU.
  s.cp0.compare = 0x77;
  const uint32_t start = symbol("count", "start"), halt = symbol("count", "halt_here");
  const uint32_t loop = symbol("count", "count_loop");
  // Marks are enough to turn counting on: count_instructions is not set here, yet r.counted must
  // be true.
  s.marks = {start, loop, halt};
  eb::board b(s);
  const eb::result r = b.run();
  ASSERT_EQ(r.end, eb::end_kind::halted) << r.detail;
  ASSERT_TRUE(r.counted);
  ASSERT_EQ(r.first_reached.count(start), 1u);
  EXPECT_GT(r.firmware_instructions, 0u);
  // A mark holds the number of instructions completed before its address was reached, and the
  // firmware's own are part of it. Differences between marks are therefore free of the firmware's
  // share.
  EXPECT_EQ(r.first_reached.at(start), r.firmware_instructions);
  // li, then 1000 rounds of mfc0, addiu, bnez and its delay slot.
  EXPECT_EQ(r.first_reached.at(halt) - r.first_reached.at(start), 1u + 4u * 1000u);
  // The loop's head: first after the li, last at the start of the 1000th round.
  EXPECT_EQ(r.first_reached.at(loop), r.first_reached.at(start) + 1u);
  // Round n starts 4 * (n - 1) instructions after the first, so the 1000th starts 3,996 after it.
  EXPECT_EQ(r.last_reached.at(loop) - r.first_reached.at(loop), 4u * 999u);
  EXPECT_EQ(r.last_reached.at(start), r.first_reached.at(start));
  // The total stops at the arrival at halt_here: the branch to itself that ends the run is not
  // counted.
  EXPECT_EQ(r.instructions, r.first_reached.at(halt));
  EXPECT_EQ(b.reg(9), 0x77u);  // t1: Compare, read inside the loop
}

TEST(Board, UartRecordsScriptedStatusAndFlagsOtherAccesses) {
  eb::settings s = with_program("uart");
  // 0xDF is every bit but 0x20, so a program that took another bit for readiness would send too
  // early. 'O' has to wait for the fourth value, 0x20; the polling after it passes 0xDF and 0x00
  // and ends at 0x21. Once the seven values are used up, status reads give 0x60, as the list below
  // expects.
  s.lsr_script = {0x00, 0x00, 0xDF, 0x20, 0xDF, 0x00, 0x21};
  std::string live;
  // Collects the characters while the run goes on, to be compared with the console text returned
  // at its end.
  s.on_console = [&](uint8_t c) { live.push_back(char(c)); };
  const eb::result r = eb::run(s);
  ASSERT_EQ(r.end, eb::end_kind::halted) << r.detail;

  struct a {
    uint32_t offset;
    uint8_t width;
    bool write;
    uint32_t value;
    bool fault;
  };
  // The last two entries are the wrong kinds of access: a write one byte wide, and a read of
  // offset 0, where this board expects writes only. Both are recorded and marked as faults.
  const std::vector<a> expected = {
      {0x14, 4, false, 0x00, false}, {0x14, 4, false, 0x00, false}, {0x14, 4, false, 0xDF, false},
      {0x14, 4, false, 0x20, false}, {0x00, 4, true, 'O', false},   {0x14, 4, false, 0xDF, false},
      {0x14, 4, false, 0x00, false}, {0x14, 4, false, 0x21, false}, {0x14, 4, false, 0x60, false},
      {0x00, 4, true, 'K', false},   {0x14, 4, false, 0x60, false}, {0x00, 1, true, 'K', true},
      {0x00, 4, false, 0, true},
  };
  ASSERT_EQ(r.uart.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(r.uart[i].offset, expected[i].offset) << i;
    EXPECT_EQ(r.uart[i].width, expected[i].width) << i;
    EXPECT_EQ(r.uart[i].write, expected[i].write) << i;
    EXPECT_EQ(r.uart[i].value, expected[i].value) << i;
    EXPECT_EQ(r.uart[i].fault, expected[i].fault) << i;
  }
  EXPECT_EQ(r.uart[11].pc, symbol("uart", "byte_write"));
  // The faulting read is the instruction right behind the byte write, hence 4 bytes on.
  EXPECT_EQ(r.uart[12].pc, symbol("uart", "byte_write") + 4);
  EXPECT_EQ(r.uart_faults, 2u);
  // One 'K' although two were written: the byte-wide write must not reach the console.
  EXPECT_EQ(r.console, "OK");
  EXPECT_EQ(live, "OK");
}

TEST(Board, WatchFlagsAccessesOutsideTheAllowedMemory) {
  eb::settings s = with_program("watch");
  // Neither region names a store rule, so stores inside them pass. The store to 0x8005FFFC is a
  // word that ends exactly where "program" begins, which makes it the nearest word store that lies
  // wholly outside.
  s.watch = std::vector<eb::region>{{"program", 0x80060000u, 0x80060100u}, {"data", 0x80070000u, 0x80070008u}};
  const eb::result r = eb::run(s);
  ASSERT_EQ(r.end, eb::end_kind::halted) << r.detail;
  // The number of hits and the list of them are separate results; the list's size is asserted as
  // well before its elements are used.
  ASSERT_EQ(r.watch_hit_count, 2u);
  ASSERT_EQ(r.watch_hits.size(), 2u);
  EXPECT_EQ(r.watch_hits[0].address, 0x8005FFFCu);
  EXPECT_EQ(r.watch_hits[0].pc, symbol("watch", "store_below"));
  EXPECT_TRUE(r.watch_hits[0].write);
  EXPECT_EQ(r.watch_hits[0].size, 4);
  EXPECT_EQ(r.watch_hits[1].address, 0x80071000u);
  EXPECT_EQ(r.watch_hits[1].pc, symbol("watch", "load_above"));
  EXPECT_FALSE(r.watch_hits[1].write);
  EXPECT_EQ(r.watch_hits[1].size, 1);
}

// ---------------------------------------------------------------------------------------
// A loader's road: relocation, cache maintenance, hand-off to the sample kernel

struct road_case {
  const char* name;
  // The address the raw image is put at; the program is linked for 0x81800000.
  uint32_t place;
  // Whether the program is expected to copy itself to its link address, which also decides the
  // cache operations and the store rule expected there.
  bool copies;
};

class Road : public testing::TestWithParam<road_case> {};

// Follows relocate.bin through its copy to the link address, its cache maintenance, the copying
// out of the kernel it carries and the jump into it. The kernel's report, the trace and the watch
// then have to agree on one and the same run.
TEST_P(Road, ObservedFromPlacementToTheKernelsStop) {
  const road_case& c = GetParam();
  const std::vector<uint8_t> bin = eb::read_file(std::string(PROGRAM_DIR) + "/relocate.bin");
  const std::vector<uint8_t> kernel = eb::read_file(SAMPLE_KERNEL);
  const uint32_t link = 0x81800000u, bound = symbol("relocate", "bound"), at_link = symbol("relocate", "at_link");
  const std::array<uint32_t, 4> args = {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u};

  eb::settings s;
  s.program = eb::raw_image(bin, c.place);
  s.args = args;
  s.cp0.compare = 0xC0FFEE00u;
  // Code size as the board is told it: from the link address to kernel_blob, so the bytes of the
  // carried kernel do not count as the loader's code.
  s.code_size = symbol("relocate", "kernel_blob") - link;  // not the kernel it carries
  s.trace_cache = true;
  s.marks = {at_link};
  // The copy is the only store into the linked image, and none goes into the loaded one.
  using R = eb::region;
  // When the image is placed at 0x80060000, "loaded" and "kernel" overlap. The kernel is written
  // there once the linked copy runs, and those stores pass by the rule of "kernel" although
  // "loaded" forbids them. The UART region ends at 0x18, just behind the status register's word at
  // 0x14.
  s.watch = std::vector<R>{
      {"loaded", c.place, c.place + (bound - link), R::stores_none},
      {"linked", link, bound, c.copies ? R::stores_in_placed_copy : R::stores_none},
      {"kernel", eb::kernel_address, eb::kernel_address + uint32_t(kernel.size())},
      {"uart", eb::uart_base, eb::uart_base + 0x18}};
  s.time_budget = 20;
  const eb::result r = eb::run(s);

  ASSERT_EQ(r.end, eb::end_kind::kernel_stopped) << r.detail << "\n" << r.console;
  // The kernel's entry record is optional and is dereferenced from here on.
  ASSERT_TRUE(r.kernel);
  EXPECT_EQ(r.kernel->args, args);
  const auto rep = eb::parse_report(r.console);
  EXPECT_EQ(rep.at("a0"), args[0]);
  EXPECT_EQ(rep.at("a3"), args[3]);
  EXPECT_EQ(rep.at("compare"), 0xC0FFEE00u);
  EXPECT_EQ(rep.at("size"), kernel.size());
  EXPECT_EQ(rep.at("crc32"), eb::crc32(kernel));

  using E = eb::trace_event;
  std::vector<E> expected;
  if (c.copies) {
    // 32 bytes is the cache line. The data line is written back before the instruction line is
    // dropped, since a fetch in between could bring in the old bytes again. A last line that is
    // only partly used is included, because the loop runs while its start lies below the end.
    for (uint32_t line = link; line < bound; line += 32) {
      expected.push_back({E::cache, 0, 0x15, line});
      expected.push_back({E::cache, 0, 0x10, line});
    }
    // A sync must follow the copy's cache operations, before the program goes on in the copied
    // code. When nothing is copied, neither these operations nor the sync may appear.
    expected.push_back({E::sync, 0, 0, 0});
  }
  // The kernel area gets the same pair of operations per line in each placement, as the kernel is
  // copied there in all of them.
  for (uint32_t line = eb::kernel_address; line < eb::kernel_address + kernel.size(); line += 32) {
    expected.push_back({E::cache, 0, 0x15, line});
    expected.push_back({E::cache, 0, 0x10, line});
  }
  EXPECT_EQ(r.cache_trace, expected);
  // The trace had its full length when the kernel was entered, so the maintenance was finished by
  // then and the sample kernel added none.
  EXPECT_EQ(r.kernel->cache_trace_size, expected.size());

  // The message is put together only on failure, so front() is not called on the empty list of a
  // passing run.
  EXPECT_EQ(r.watch_hit_count, 0u) << std::hex << r.watch_hits.front().address;
  // The order of the road: the linked code is reached before the kernel is entered, and the kernel
  // itself runs instructions after that.
  EXPECT_LT(r.first_reached.at(at_link), r.kernel->instructions);
  EXPECT_LT(r.kernel->instructions, r.instructions);
}

// 0xA1800000 and 0x81800000 are two views of the same memory, so the third placement copies the
// image onto itself. The copy and its cache operations are expected all the same, because the
// program continues through the cached view.
INSTANTIATE_TEST_SUITE_P(Placements, Road,
                         testing::Values(road_case{"loaded_at_the_kernel_address", 0x80060000u, true},
                                         road_case{"at_the_link_address", 0x81800000u, false},
                                         road_case{"uncached_view_of_the_link_address", 0xA1800000u, true}),
                         [](const testing::TestParamInfo<road_case>& i) { return std::string(i.param.name); });

// Stores allowed only before the run leaves the placed copy: the copy to the link address
// passes, every byte the linked code then puts into the kernel area is caught.
TEST(Board, WatchEndsStartUpStoresWhenTheRunLeavesThePlacedCopy) {
  const std::vector<uint8_t> bin = eb::read_file(std::string(PROGRAM_DIR) + "/relocate.bin");
  const std::vector<uint8_t> kernel = eb::read_file(SAMPLE_KERNEL);
  const uint32_t link = 0x81800000u, bound = symbol("relocate", "bound");
  using R = eb::region;
  eb::settings s;
  s.program = eb::raw_image(bin, eb::kernel_address);
  s.code_size = symbol("relocate", "kernel_blob") - link;
  // Here the kernel area too may be stored to only from the placed copy. The copying to the link
  // address happens there and passes; the kernel is written later from the linked code, so those
  // stores must be hits.
  s.watch = std::vector<R>{
      {"loaded", eb::kernel_address, eb::kernel_address + (bound - link), R::stores_none},
      {"linked", link, bound, R::stores_in_placed_copy},
      {"kernel", eb::kernel_address, eb::kernel_address + uint32_t(kernel.size()), R::stores_in_placed_copy},
      {"uart", eb::uart_base, eb::uart_base + 0x18}};
  // Stops at the kernel's entry, before the kernel's own stores could add to the hits.
  s.stop_at_kernel = true;
  const eb::result r = eb::run(s);

  ASSERT_EQ(r.end, eb::end_kind::kernel_entered) << r.detail;
  // One hit for each byte of the kernel, since the program copies it bytewise.
  ASSERT_EQ(r.watch_hit_count, kernel.size());
  const uint32_t store = symbol("relocate", "kernel_store");
  for (size_t i = 0; i < r.watch_hits.size(); ++i) {
    const eb::access& a = r.watch_hits[i];
    // Hit i must be byte i of the kernel area, stored by the one instruction at kernel_store, so
    // the hits are in order, without gaps or repeats.
    ASSERT_TRUE(a.write && a.size == 1 && a.address == eb::kernel_address + i && a.pc == store)
        << i << std::hex << ": pc 0x" << a.pc << " address 0x" << a.address;
  }
}

// ---------------------------------------------------------------------------------------
// How a run ends

struct end_case {
  const char* name;
  // Selects what the program "ends" does; it arrives in register a0.
  uint32_t a0;
  uint32_t raw_at;  // 0: the ELF
  // Runs after the program and the arguments are set, so it can override both. Empty for cases
  // that need no change.
  std::function<void(eb::settings&)> tweak;
  eb::end_kind end;
  // A function, so that the label is looked up when the case runs and not while the list of cases
  // is being built.
  std::function<uint32_t()> pc;  // empty: not checked
  // Gets the board as well as the result, for cases that look at registers or memory after the
  // run.
  std::function<void(const eb::board&, const eb::result&)> check;
};

class Ends : public testing::TestWithParam<end_case> {};

TEST_P(Ends, AsExpected) {
  const end_case& c = GetParam();
  eb::settings s = with_program("ends");
  if (c.raw_at) s.program = eb::load_raw(std::string(PROGRAM_DIR) + "/ends.bin", c.raw_at);
  s.args = {c.a0, 0xA1, 0xA2, 0xA3};
  if (c.tweak) c.tweak(s);
  eb::board b(s);
  const eb::result r = b.run();
  // Fatal, because a case's own check may rely on the way the run ended, for instance on the
  // kernel's entry record.
  ASSERT_EQ(r.end, c.end) << eb::name(r.end) << ": " << r.detail;
  if (c.pc) {
    EXPECT_EQ(r.pc, c.pc());
  }
  if (c.check) c.check(b, r);
}

// Keeps just the pointer to the label, which is enough for the string literals passed here.
std::function<uint32_t()> at(const char* label) {
  return [label] { return symbol("ends", label); };
}
std::function<uint32_t()> at(uint32_t pc) {
  return [pc] { return pc; };
}

// Written over the memory at the kernel's address, where the cases that use it enter the kernel
// and must then end as halted at that same address. It stands outside the list because the lambdas
// there capture nothing.
const eb::poke halt_at_kernel{0x80060000u, {0x10, 0x00, 0xFF, 0xFF, 0, 0, 0, 0}};

INSTANTIATE_TEST_SUITE_P(
    Runs, Ends,
    testing::Values(
        end_case{"branch_to_itself", 1, 0, nullptr, eb::end_kind::halted, at("halt_case"),
                 [](const eb::board&, const eb::result& r) { EXPECT_FALSE(r.kernel); }},
        end_case{"return_to_firmware", 2, 0, nullptr, eb::end_kind::firmware_return, nullptr,
                 [](const eb::board&, const eb::result& r) { EXPECT_GE(r.pc, eb::rom_base); }},
        end_case{"unmapped_load", 3, 0, nullptr, eb::end_kind::fault, at("unmapped_load"),
                 [](const eb::board&, const eb::result& r) {
                   EXPECT_NE(r.detail.find("read of unmapped memory at 0x8f000000"), std::string::npos) << r.detail;
                 }},
        end_case{"reserved_instruction", 4, 0, nullptr, eb::end_kind::fault, nullptr,
                 [](const eb::board&, const eb::result& r) {
                   EXPECT_NE(r.detail.find("reserved instruction"), std::string::npos) << r.detail;
                 }},
        end_case{"instruction_budget", 5, 0, [](eb::settings& s) { s.instruction_budget = 10000; },
                 eb::end_kind::instruction_budget, nullptr,
                 [](const eb::board&, const eb::result& r) {
                   // The budget may be overrun a little: a run allowed 10,000 instructions may end
                   // up to 99 past that.
                   EXPECT_GE(r.instructions, 10000u);
                   EXPECT_LT(r.instructions, 10100u);
                 }},
        end_case{"time_budget", 5, 0, [](eb::settings& s) { s.time_budget = 0.2; }, eb::end_kind::time_budget,
                 nullptr, nullptr},
        end_case{"reset_register", 6, 0, nullptr, eb::end_kind::kernel_stopped, at("reset_write"),
                 [](const eb::board&, const eb::result& r) {
                   EXPECT_EQ(r.reset_value, eb::reset_full_chip);
                   EXPECT_TRUE(r.clean());
                 }},
        // Placed at the link address, the kernel address lies outside the loaded copy.
        end_case{"kernel_from_link_address", 7, 0x81800000u, [](eb::settings& s) { s.stop_at_kernel = true; },
                 eb::end_kind::kernel_entered, at(0x80060000u),
                 [](const eb::board&, const eb::result& r) {
                   ASSERT_TRUE(r.kernel);
                   EXPECT_EQ(r.kernel->args, (std::array<uint32_t, 4>{7, 0xA1, 0xA2, 0xA3}));
                   // The firmware's default stack pointer, 16 bytes below the end of 32 MiB of
                   // RAM; the program hands it on unchanged.
                   EXPECT_EQ(r.kernel->sp, 0x81FFFFF0u);
                 }},
        // Going on into the kernel: its own code is watched too.
        end_case{"kernel_then_its_halt", 7, 0x81800000u, [](eb::settings& s) { s.pokes = {halt_at_kernel}; },
                 eb::end_kind::halted, at(0x80060000u),
                 [](const eb::board&, const eb::result& r) { EXPECT_TRUE(r.kernel); }},
        // Counting goes on across the board's stop at the kernel's entry.
        end_case{"kernel_then_its_halt_counted", 7, 0x81800000u,
                 [](eb::settings& s) {
                   s.pokes = {halt_at_kernel};
                   // Turns counting on and records the arrival at the kernel, which must agree
                   // with the count in the entry record.
                   s.marks = {0x80060000u};
                 },
                 eb::end_kind::halted, at(0x80060000u),
                 [](const eb::board&, const eb::result& r) {
                   ASSERT_TRUE(r.kernel);
                   EXPECT_GT(r.kernel->instructions, 0u);
                   EXPECT_EQ(r.first_reached.at(0x80060000u), r.kernel->instructions);
                   // The kernel's first instruction is the one the run halts on and it is not
                   // counted, so the total equals the count at the entry.
                   EXPECT_EQ(r.instructions, r.kernel->instructions);
                 }},
        // Leaving the loaded copy is seen by the instruction counter when it runs, else by
        // hooks of its own: both ways.
        end_case{"kernel_after_leaving_the_copy", 8, 0, [](eb::settings& s) { s.stop_at_kernel = true; },
                 eb::end_kind::kernel_entered, at(0x80060000u), nullptr},
        end_case{"kernel_after_leaving_the_copy_counted", 8, 0,
                 [](eb::settings& s) {
                   s.stop_at_kernel = true;
                   // Same program path as the case before, now with the instruction counter
                   // watching for the exit from the loaded copy.
                   s.count_instructions = true;
                 },
                 eb::end_kind::kernel_entered, at(0x80060000u), nullptr},
        end_case{"own_start_is_no_kernel", 9, 0, [](eb::settings& s) { s.stop_at_kernel = true; },
                 eb::end_kind::halted, at("again_halt"),
                 [](const eb::board&, const eb::result& r) { EXPECT_FALSE(r.kernel); }},
        end_case{"own_start_is_no_kernel_counted", 9, 0,
                 [](eb::settings& s) {
                   s.stop_at_kernel = true;
                   s.count_instructions = true;
                 },
                 eb::end_kind::halted, at("again_halt"),
                 [](const eb::board&, const eb::result& r) { EXPECT_FALSE(r.kernel); }},
        end_case{"kseg0_and_kseg1_are_one_memory", 10, 0, nullptr, eb::end_kind::halted, nullptr,
                 [](const eb::board& b, const eb::result&) {
                   EXPECT_EQ(b.reg(2), 0x11223344u);  // v0: stored through kseg1, loaded through kseg0
                   EXPECT_EQ(b.reg(3), 0x55660000u);  // v1: the other way round
                   // read_word takes the physical address here and the kseg0 address in the next
                   // line; both must reach the same RAM.
                   EXPECT_EQ(b.read_word(0x00080000u), 0x11223344u);
                   EXPECT_EQ(b.read_word(0x80080004u), 0x55660000u);
                 }}),
    [](const testing::TestParamInfo<end_case>& i) { return std::string(i.param.name); });

// An exception ends the run at the instruction that raised it, counted or not.
struct fault_case {
  const char* name;
  uint32_t a0;
  const char* at;         // label of the faulting instruction in faults.S
  const char* exception;  // in the detail
};

class Faults : public testing::TestWithParam<std::tuple<fault_case, bool>> {};

// Each exception is run with and without the instruction counter, and the reported pc must be the
// same label both times. For the break in a delay slot that label is the slot's own, not the
// branch before it, where the CPU's EPC would point.
TEST_P(Faults, ReportTheFaultingInstruction) {
  const auto& [c, counted] = GetParam();
  eb::settings s = with_program("faults");
  s.args = {c.a0, 0, 0, 0};
  s.count_instructions = counted;
  const eb::result r = eb::run(s);
  ASSERT_EQ(r.end, eb::end_kind::fault) << eb::name(r.end) << ": " << r.detail;
  EXPECT_EQ(r.pc, symbol("faults", c.at)) << std::hex << r.pc << " " << r.detail;
  EXPECT_NE(r.detail.find(c.exception), std::string::npos) << r.detail;
}

// Eleven exceptions, each counted and uncounted, make 22 tests.
INSTANTIATE_TEST_SUITE_P(
    Exceptions, Faults,
    testing::Combine(
        testing::Values(fault_case{"syscall", 1, "syscall_at", "syscall"},
                        fault_case{"break", 2, "break_at", "break"},
                        fault_case{"reserved_instruction", 3, "reserved_at", "reserved instruction"},
                        fault_case{"trap", 4, "trap_at", "trap"},
                        fault_case{"overflow", 5, "overflow_at", "overflow"},
                        fault_case{"unaligned_load", 6, "unaligned_load_at", "address error on load"},
                        fault_case{"unaligned_store", 7, "unaligned_store_at", "address error on store"},
                        fault_case{"kseg2_load", 8, "kseg2_load_at", "read of unmapped memory at 0xc0000010"},
                        fault_case{"in_a_delay_slot", 9, "delay_slot_at", "break"},
                        fault_case{"coprocessor_unusable", 10, "coprocessor_at", "coprocessor unusable"},
                        fault_case{"unaligned_fetch", 11, "unaligned_fetch_at", "address error on load or fetch"}),
        testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<fault_case, bool>>& i) {
      // The suffix keeps the two variants apart, as GoogleTest needs distinct names within a
      // suite.
      return std::string(std::get<0>(i.param).name) + (std::get<1>(i.param) ? "_counted" : "");
    });

// A loader that starts again for ever (its stream decodes to nothing, so it jumps back into
// its own loaded copy, copies itself over its own code again, ...): the command ends at its
// limit with its report, in bounded memory.
struct long_run_case {
  const char* name;
  std::vector<std::string> args;
  const char* end;
};

class LongRun : public testing::TestWithParam<long_run_case> {};

TEST_P(LongRun, EndsAtItsLimitInBoundedMemory) {
  const long_run_case& c = GetParam();
  // The case's name is part of the file name, so the two cases do not overwrite each other's
  // report.
  const std::string err = testing::TempDir() + "long_run_" + c.name + ".err";
  std::vector<std::string> args = {EMUBOARD_COMMAND, "--quiet"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.push_back(LOOPING_IMAGE);
  // These pointers lead into the strings of args, so args must stay unchanged until the child is
  // started. The null pointer at the end closes the list, as posix_spawn requires.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // Sends the child's standard error to the file, from which the report is read after its end.
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&files);
  int status = 0;
  rusage use{};
  // wait4 gives the resource use of this one child along with its status; the peak memory is
  // checked below.
  ASSERT_EQ(wait4(pid, &status, 0, &use), pid);

  const std::vector<uint8_t> bytes = eb::read_file(err);
  const std::string report(bytes.begin(), bytes.end());
  // A command killed by a signal wrote no dependable report, so this comes before the searches in
  // it.
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status) << "\n" << report;
  EXPECT_NE(report.find(std::string("emuboard: ") + c.end), std::string::npos) << report;
  EXPECT_NE(report.find("kernel entered"), std::string::npos) << report;
  // RAM, the records the board keeps and Unicorn's translations fit in far less.
  EXPECT_LT(use.ru_maxrss, 256L << 10) << "KiB";
}

// Each runs for more than ten seconds: the loop starts about 350 times a second.
INSTANTIATE_TEST_SUITE_P(
    Limits, LongRun,
    testing::Values(long_run_case{"time_limit", {"--time-limit", "15"}, "time budget exhausted"},
                    long_run_case{"instruction_budget", {"--budget", "250000000"}, "instruction budget exhausted"}),
    [](const testing::TestParamInfo<long_run_case>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------
// Images and settings

// A minimal big-endian MIPS ELF executable with the given PT_LOAD segments (address, bytes).
std::vector<uint8_t> make_elf(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& segments, uint32_t entry) {
  // Room for the 52-byte file header and a 32-byte program header per segment; the contents are
  // appended behind them. Fields not set below stay zero, among them those for section headers.
  std::vector<uint8_t> f(52 + 32 * segments.size());
  auto put32 = [&](size_t at, uint32_t v) {
    // Most significant byte first, as big-endian needs: the shifts are 24, 16, 8 and 0.
    for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (24 - 8 * i));
  };
  auto put16 = [&](size_t at, uint16_t v) {
    f[at] = uint8_t(v >> 8);
    f[at + 1] = uint8_t(v);
  };
  // Behind the magic: 1 for 32-bit, 2 for big-endian, 1 for the ELF version.
  const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 2, 1};
  std::copy(std::begin(ident), std::end(ident), f.begin());
  // File type 2 is an executable and machine 8 is MIPS.
  put16(16, 2);
  put16(18, 8);
  put32(20, 1);
  put32(24, entry);
  // The program headers start right behind the file header.
  put32(28, 52);
  put16(40, 52);
  put16(42, 32);
  put16(44, uint16_t(segments.size()));
  for (size_t i = 0; i < segments.size(); ++i) {
    const size_t ph = 52 + 32 * i;
    put32(ph, 1);
    // The file offset is the present end of the file, so it must be taken before the bytes are
    // appended: 84 for the first of one segment.
    put32(ph + 4, uint32_t(f.size()));
    put32(ph + 8, segments[i].first);
    put32(ph + 12, segments[i].first);
    put32(ph + 16, uint32_t(segments[i].second.size()));
    // The size in memory is 64 bytes larger than the size in the file, like a segment with a .bss.
    // The placement test expects just the file's bytes in the image.
    put32(ph + 20, uint32_t(segments[i].second.size()) + 64);
    f.insert(f.end(), segments[i].second.begin(), segments[i].second.end());
  }
  return f;
}

TEST(Images, ElfSegmentIsPlacedAtItsAddress) {
  const eb::image img = eb::load_elf(make_elf({{0x80061000u, {1, 2, 3, 4, 5, 6}}}, 0x80061004u));
  EXPECT_EQ(img.address, 0x80061000u);
  EXPECT_EQ(img.entry, 0x80061004u);
  EXPECT_EQ(img.bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST(Images, RefusesWhatAFirmwareCouldNotLoad) {
  std::vector<uint8_t> little = make_elf({{0x80060000u, {0, 0, 0, 0}}}, 0x80060000u);
  // Byte 5 of the header names the byte order, and 1 is little-endian. The rest stays as it was,
  // so the refusal has to come from this byte.
  little[5] = 1;
  const std::pair<std::vector<uint8_t>, const char*> cases[] = {
      {{'h', 'e', 'l', 'l', 'o'}, "not an ELF file"},
      {little, "not 32-bit big-endian"},
      {make_elf({{0x80060000u, {0, 0, 0, 0}}, {0x80070000u, {0, 0, 0, 0}}}, 0x80060000u),
       "more than one loadable segment"},
      {make_elf({}, 0x80060000u), "no loadable segment"},
  };
  for (const auto& [bytes, message] : cases) {
    try {
      eb::load_elf(bytes);
      ADD_FAILURE() << "accepted, expected: " << message;
    } catch (const eb::error& e) {
      // Compares a part of the message, so that a file refused for the wrong reason fails the
      // test.
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

TEST(Images, RefusesPlacementsOutsideTheBoard) {
  const std::vector<uint8_t> four = {0, 0, 0, 0};
  // 0x81FFFFFE plus four bytes runs two bytes past the end of RAM at 0x82000000, and 0x1000001 is
  // one byte more than 16 MiB.
  const std::pair<std::function<void(eb::settings&)>, const char*> cases[] = {
      {[&](eb::settings& s) { s.program = eb::raw_image(four, 0x00060000u); }, "not in kseg0 or kseg1"},
      {[&](eb::settings& s) { s.program = eb::raw_image(four, 0x80060002u); }, "not word aligned"},
      {[&](eb::settings& s) { s.program = eb::raw_image(four, 0x82000000u); }, "outside RAM"},
      {[&](eb::settings& s) { s.pokes = {{0x81FFFFFEu, four}}; }, "outside RAM"},
      {[&](eb::settings& s) { s.ram_size = 0x1000001u; }, "multiple of 4 KiB"},
  };
  for (const auto& [tweak, message] : cases) {
    eb::settings s;
    // Starts from settings that are in order, so the tweak is the one thing to refuse. It runs
    // outside the try block: the refusal must come from constructing the board.
    s.program = eb::raw_image(four, 0x80060000u);
    tweak(s);
    try {
      eb::board b(s);
      ADD_FAILURE() << "accepted, expected: " << message;
    } catch (const eb::error& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

// The delivered image's figures: code and texts 5,644 bytes, image 5,032,368 bytes, lc 1,
// lp 2, pb 2, kernel 15,926,561 bytes.
TEST(LoaderMemoryMap, FollowsTheImagesOwnFigures) {
  std::vector<uint8_t> img(5032368);
  const uint32_t stream = 5644, kernel = 15926561;
  // The LZMA properties byte is lc + 9 * (lp + 5 * pb), here 109.
  img[stream] = 1 + 9 * (2 + 5 * 2);
  // In an LZMA header the properties byte and a four-byte dictionary size come before the decoded
  // size, which is little-endian. Its upper four bytes stay zero.
  for (int i = 0; i < 4; ++i) img[stream + 5 + i] = uint8_t(kernel >> (8 * i));
  const eb::loader_figures f = eb::figures_from_image(img, stream);
  EXPECT_EQ(f.lc, 1u);
  EXPECT_EQ(f.lp, 2u);
  EXPECT_EQ(f.decoded_size, kernel);
  EXPECT_EQ(f.globals(), 0x81CCC9C0u);
  EXPECT_EQ(f.stack_top(), 0x81CCE9E0u);
  // The work area is 31,960 bytes long: four bytes for each of the 1846 + (768 << (lc + lp)) =
  // 7,990 probabilities, with lc + lp = 3.
  EXPECT_EQ(f.work_area_end(), 0x81CD66B8u);

  std::map<std::string, std::pair<uint32_t, uint32_t>> m;
  for (const eb::region& r : eb::loader_memory_map(f)) m[r.name] = {r.begin, r.end};
  // The image's 5,032,368 bytes are 0x4CC9B0, so the area ends 16 bytes behind them, at the offset
  // where the globals begin in the linked image.
  EXPECT_EQ(m["loaded image"], std::make_pair(0x80060000u, 0x8052C9C0u));
  // The end is exact here: 0x80060000 + 15,926,561, without rounding.
  EXPECT_EQ(m["kernel load area"], std::make_pair(0x80060000u, 0x80F90521u));
  EXPECT_EQ(m["image at link address"], std::make_pair(0x81800000u, 0x81CCC9C0u));
  EXPECT_EQ(m["stack"], std::make_pair(0x81CCC9E0u, 0x81CCE9E0u));
  EXPECT_EQ(m["prob_work_area"], std::make_pair(0x81CCE9E0u, 0x81CD66B8u));

  // The strict map: the same areas, their stores ruled; a refused header has no kernel
  // area and no work area; an image placed at its link address is not copied.
  using R = eb::region;
  // Indexes a map by region name, so the checks do not depend on the order of the regions.
  auto rules = [](const std::vector<R>& map) {
    std::map<std::string, std::pair<std::pair<uint32_t, uint32_t>, R::store_rule>> out;
    for (const R& r : map) out[r.name] = {{r.begin, r.end}, r.stores};
    return out;
  };
  const auto strict = rules(eb::loader_strict_memory_map(f, true));
  ASSERT_EQ(strict.size(), m.size());
  for (const auto& [name, rule] : strict) EXPECT_EQ(rule.first, m[name]) << name;
  EXPECT_EQ(strict.at("loaded image").second, R::stores_none);
  EXPECT_EQ(strict.at("image at link address").second, R::stores_in_placed_copy);
  for (const char* any : {"kernel load area", "loader_globals", "stack", "prob_work_area", "UART"})
    EXPECT_EQ(strict.at(any).second, R::stores_any) << any;
  const auto refused = rules(eb::loader_strict_memory_map(f, false));
  // Two areas fewer, and the next check names which ones they are.
  EXPECT_EQ(refused.size(), m.size() - 2);
  EXPECT_FALSE(refused.count("kernel load area") || refused.count("prob_work_area"));
  eb::loader_figures at_link = f;
  at_link.load_address = 0x81800000u;
  EXPECT_EQ(rules(eb::loader_strict_memory_map(at_link, true)).at("image at link address").second, R::stores_none);

  // 225 is one more than the largest valid properties byte, 8 + 9 * (4 + 5 * 4) = 224.
  img[stream] = 225;
  EXPECT_THROW(eb::figures_from_image(img, stream), eb::error);
  // Leaves 12 bytes for a header that takes 13.
  EXPECT_THROW(eb::figures_from_image(img, uint32_t(img.size()) - 12), eb::error);
}

TEST(Report, TakesOnlyKeyValueLines) {
  // The heading has no "=", "bad" has two digits instead of eight, and "X" is an upper-case key,
  // so these three are passed over. A carriage return before the newline does no harm.
  const auto m = eb::parse_report("sample kernel: entry state\na0=0000abcd\r\nsp=81fffff0\nbad=12\nX=00000000\n");
  EXPECT_EQ(m, (std::map<std::string, uint32_t>{{"a0", 0xABCDu}, {"sp", 0x81FFFFF0u}}));
}

}  // namespace
