// The board on Unicorn.
//
// Unicorn's MIPS maps kseg0 and kseg1 onto physical addresses itself, so one RAM mapping at
// physical 0 serves both windows. Everything the board observes beyond memory comes from
// code hooks on single addresses, found by scanning the code the board placed (and its copy
// at the link address, and the kernel once it is entered); a hook over all code would cost
// a callback per instruction. One block hook follows the run: it counts, sees the loaded
// copy left, and stops the run at block starts, the one place where a stop and a new start
// lose nothing (a stop from another thread may land behind a hooked instruction, and Unicorn
// then goes on from the start of that block).
#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <unordered_map>

#include "board/emuboard.h"
#include "board/mips.h"

namespace emuboard {

const char* name(end_kind k) {
  switch (k) {
    case end_kind::kernel_entered: return "kernel entered";
    case end_kind::kernel_stopped: return "kernel stopped";
    case end_kind::halted: return "halted";
    case end_kind::firmware_return: return "returned to firmware";
    case end_kind::fault: return "fault";
    case end_kind::instruction_budget: return "instruction budget exhausted";
    case end_kind::time_budget: return "time budget exhausted";
  }
  return "?";
}

namespace {

constexpr uint32_t rom_size = 0x1000;
constexpr uint32_t uart_physical = 0x18020000u;
constexpr uint32_t reset_physical = 0x18060000u;
constexpr size_t max_watch_hits = 10000;
// Records kept of a run; a run that goes on and on keeps counting but stores no more.
constexpr size_t max_records = size_t(1) << 20;
constexpr size_t max_cache_trace = size_t(1) << 22;  // a 16 MB kernel's boot takes 1.2 million
constexpr size_t max_console = size_t(1) << 24;
// Host time between two of the board's own stops (see drop_translations).
constexpr double slice_seconds = 0.25;
constexpr uint32_t blocks_between_clock_reads = 4096;
constexpr size_t max_translated_bytes = size_t(64) << 20;

// QEMU's MIPS exception numbers, as Unicorn reports them.
const char* exception_name(uint32_t n) {
  static const char* names[] = {
      "reset", "soft reset", "debug single step", "debug interrupt", "debug data break load",
      "debug data break store", "NMI", "machine check", "interrupt", "deferred watch",
      "debug instruction break", "instruction watch", "address error on load or fetch",
      "address error on store", "TLB refill", "instruction bus error", "debug breakpoint",
      "syscall", "break", "coprocessor unusable", "reserved instruction", "overflow", "trap",
      "floating point", "data watch", "TLB load (refill)", "TLB load", "TLB store",
      "data bus error", "thread", "MDMX", "coprocessor 2", "cache error"};
  return n < sizeof(names) / sizeof(names[0]) ? names[n] : "exception";
}

std::string hex(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

void check(uc_err e, const char* what) {
  if (e != UC_ERR_OK) throw error(std::string(what) + ": " + uc_strerror(e));
}

// Coprocessor-0 registers a new CPU takes over from the old one (Count and Compare are the
// board's own, Status goes through the registers Unicorn reads).
const std::array<uint32_t, 6> carried_cp0 = {mips::cp0_config, mips::cp0_cause, mips::cp0_watchlo,
                                             mips::cp0_watchhi, mips::cp0_epc, mips::cp0_errorepc};

enum site_kind : uint32_t {
  site_cache = 1, site_sync = 2, site_mtc0 = 4, site_timer_read = 8, site_halt = 16,
  site_kernel = 32, site_mark = 64, site_entry = 128,
};

// What the firmware's probe instructions read back.
enum class probe { watchlo, watchhi, cause, config, status };

}  // namespace

struct board::impl {
  settings s;
  uc_engine* uc = nullptr;
  uint8_t* ram = nullptr;
  size_t ram_bytes = 0;
  uint8_t rom[rom_size] = {};
  result r;

  std::unordered_map<uint32_t, uint32_t> sites;  // address -> site_kind bits
  uc_hook watch_hook = 0;
  std::unordered_map<uint32_t, probe> probes;    // firmware probe address -> register
  uint32_t return_pad = 0;
  uint32_t save_at = 0, save_end = 0, restore_at = 0, restore_end = 0;
  bool internal = false;  // the board's own instructions run: no hook acts

  bool ended = false;
  bool restart = false;             // stopped to change hooks; go on at the current pc
  bool left_placed = false;         // the run has left the copy the firmware placed
  bool entered_image = false;
  uint32_t copy_lo = 0, copy_hi = 0;  // the image where the firmware placed it
  bool in_kernel = false;
  uint32_t count_reg = 0, compare_reg = 0;  // Unicorn keeps no timer; the board does
  size_t lsr_next = 0;

  // Instruction counting by translation blocks: the count before the current block, and it.
  uint64_t before_block = 0;
  uint32_t block_pc = 0, block_len = 0;
  uint32_t block_bytes = 0;         // of the current block, as translated

  // Stops at block starts: when the slice of host time ends.
  std::chrono::steady_clock::time_point slice_end;
  uint32_t blocks_to_clock = blocks_between_clock_reads;
  bool paused = false;
  uint32_t paused_at = 0;
  std::pair<uintptr_t, uintptr_t> code_buffer{0, 0};  // Unicorn's buffer of translated code

  static std::vector<std::pair<uintptr_t, uintptr_t>> code_mappings();
  void drop_translations();
  void open_engine();
  void add_hooks();

  explicit impl(settings st) : s(std::move(st)) {}
  ~impl() {
    if (uc) uc_close(uc);
    if (ram) munmap(ram, ram_bytes);
  }

  uint8_t* at(uint32_t address, size_t size) const {
    const uint32_t p = physical(address);
    if (p >= ram_bytes || size > ram_bytes - p)
      throw error("address " + hex(address) + " (+" + std::to_string(size) + ") is outside RAM");
    return ram + p;
  }
  uint32_t word(uint32_t address) const {
    const uint32_t p = physical(address);
    if (p + 4 > ram_bytes || p + 4 < p) return 0;
    const uint8_t* b = ram + p;
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  }
  uint32_t get(int r_) const {
    uint32_t v = 0;
    uc_reg_read(uc, r_, &v);
    return v;
  }
  void set(int r_, uint32_t v) { uc_reg_write(uc, r_, &v); }
  uint32_t gpr(uint32_t n) const { return get(UC_MIPS_REG_0 + int(n)); }

  // The kernel address counts as entered only once the loader has run somewhere other than
  // the copy the firmware placed, when that copy holds the kernel address.
  bool kernel_may_enter() const {
    return left_placed || kernel_address < copy_lo || kernel_address >= copy_hi;
  }

  uint64_t count_at(uint32_t pc) const {
    return before_block + (pc >= block_pc ? (pc - block_pc) / 4 : 0);
  }
  // The run goes on at pc as if a block began there.
  void count_from(uint32_t pc) {
    before_block = count_at(pc);
    block_pc = pc;
    block_len = 0;
  }

  void finish(end_kind k, uint32_t pc, std::string detail = {}) {
    if (ended) return;
    ended = true;
    r.end = k;
    r.pc = pc;
    r.detail = std::move(detail);
    uc_emu_stop(uc);
  }

  uint32_t locate(uint32_t address, int size) const;
  void setup();
  void build_firmware();
  void scan(uint32_t address, const uint8_t* bytes, size_t size, bool with_trace);
  void add_site(uint32_t address, uint32_t kind) { sites[address] |= kind; }
  void install_sites();
  void enter_kernel();

  // Hooks.
  static void on_code(uc_engine*, uint64_t address, uint32_t, void* self);
  static void on_rom(uc_engine*, uint64_t address, uint32_t, void* self);
  static void on_block(uc_engine*, uint64_t address, uint32_t size, void* self);
  uint32_t faulting_pc(uint32_t exception) const;
  static void on_watch(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value, void* self);
  static bool on_invalid(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value, void* self);
  static void on_intr(uc_engine*, uint32_t number, void* self);
  static uint64_t on_uart_read(uc_engine*, uint64_t offset, unsigned size, void* self);
  static void on_uart_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self);
  static uint64_t on_reset_read(uc_engine*, uint64_t offset, unsigned size, void* self);
  static void on_reset_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self);

  void site_hit(uint32_t pc, uint32_t kinds);

  template <class records_t>
  bool keep(const records_t& records, size_t limit = max_records) {
    if (records.size() < limit) return true;
    ++r.records_dropped;
    return false;
  }
  void record_uart(uart_access a) {
    if (a.fault) {
      ++r.uart_faults;
      a.pc = locate(uart_physical + a.offset, a.width);
    }
    if (keep(r.uart)) r.uart.push_back(a);
  }
};

// ---------------------------------------------------------------------------------------
// Set-up

void board::impl::setup() {
  if (!ram_size_modelled(s.ram_size))
    throw error("RAM size must be a multiple of 4 KiB, at most 256 MiB");
  ram_bytes = s.ram_size;
  void* m = mmap(nullptr, ram_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw error("cannot allocate RAM");
  ram = static_cast<uint8_t*>(m);

  const image& img = s.program;
  if (img.bytes.empty()) throw error("no image");
  if (img.address < 0x80000000u || img.address >= 0xC0000000u)
    throw error("image address " + hex(img.address) + " is not in kseg0 or kseg1");
  if (img.address % 4) throw error("image address " + hex(img.address) + " is not word aligned");
  std::memcpy(at(img.address, img.bytes.size()), img.bytes.data(), img.bytes.size());
  for (const poke& p : s.pokes) {
    const uint32_t ph = physical(p.address);
    if (ph >= ram_bytes || p.bytes.size() > ram_bytes - ph)
      throw error("poke at " + hex(p.address) + " (+" + std::to_string(p.bytes.size()) + ") is outside RAM");
    std::memcpy(at(p.address, p.bytes.size()), p.bytes.data(), p.bytes.size());
  }

  build_firmware();
  open_engine();

  for (const auto& [n, v] : s.registers) {
    if (n <= 0 || n > 31) throw error("no general register " + std::to_string(n));
    set(UC_MIPS_REG_0 + n, v);
  }

  // What the board watches for in the image: its code where it was placed and, for a
  // loader, where that code will be copied to.
  const size_t code = s.code_size ? std::min<size_t>(s.code_size, img.bytes.size()) : img.bytes.size();
  scan(img.address, img.bytes.data(), code, s.trace_cache);
  if (img.address != link_address) scan(link_address, img.bytes.data(), code, s.trace_cache);
  add_site(kernel_address, site_kernel);
  for (uint32_t m_ : s.marks) add_site(m_, site_mark);
  if (s.count_instructions || s.instruction_budget || !s.marks.empty()) add_site(img.entry, site_entry);

  copy_lo = img.address;
  copy_hi = img.address + uint32_t(img.bytes.size());
  r.counted = s.count_instructions || s.instruction_budget || !s.marks.empty();
  add_hooks();
}

// A CPU with the board's memory and devices, and no hooks yet.
void board::impl::open_engine() {
  const auto before = code_mappings();
  check(uc_open(UC_ARCH_MIPS, uc_mode(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &uc), "uc_open");
  check(uc_ctl_set_cpu_model(uc, int(s.cpu_model)), "CPU model");
  check(uc_mem_map_ptr(uc, 0, ram_bytes, UC_PROT_ALL, ram), "RAM");
  code_buffer = {0, 0};
  for (const auto& m_ : code_mappings())
    if (std::find(before.begin(), before.end(), m_) == before.end() &&
        m_.second - m_.first > code_buffer.second - code_buffer.first)
      code_buffer = m_;
  check(uc_mmio_map(uc, uart_physical, 0x1000, on_uart_read, this, on_uart_write, this), "UART");
  check(uc_mmio_map(uc, reset_physical, 0x1000, on_reset_read, this, on_reset_write, this), "reset");
  check(uc_mem_map(uc, physical(rom_base), rom_size, UC_PROT_READ | UC_PROT_EXEC), "ROM");
  check(uc_mem_write(uc, physical(rom_base), rom, rom_size), "ROM contents");
}

void board::impl::add_hooks() {
  install_sites();
  uc_hook h;
  check(uc_hook_add(uc, &h, UC_HOOK_CODE, (void*)on_rom, this, rom_base, rom_base + rom_size - 1), "hook");
  check(uc_hook_add(uc, &h, UC_HOOK_MEM_INVALID, (void*)on_invalid, this, 1, 0), "hook");
  check(uc_hook_add(uc, &h, UC_HOOK_INTR, (void*)on_intr, this, 1, 0), "hook");
  check(uc_hook_add(uc, &h, UC_HOOK_BLOCK, (void*)on_block, this, 1, 0), "hook");
  watch_hook = 0;
  if (s.watch && !in_kernel)
    check(uc_hook_add(uc, &watch_hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, (void*)on_watch, this, 1, 0),
          "hook");
}

// The boot ROM: set the coprocessor-0 registers, read them back for the result, load the
// argument words and jump to the image with the return address pointing back into the ROM.
void board::impl::build_firmware() {
  using namespace mips;
  std::vector<uint32_t> w;
  auto li = [&](uint32_t reg_, uint32_t v) {
    w.push_back(lui(reg_, v >> 16));
    w.push_back(ori(reg_, reg_, v & 0xFFFF));
  };
  auto here = [&] { return rom_base + uint32_t(w.size()) * 4; };
  const cp0_values& c = s.cp0;
  const std::pair<const std::optional<uint32_t>*, uint32_t> writes[] = {
      {&c.watchlo, cp0_watchlo}, {&c.watchhi, cp0_watchhi}, {&c.cause, cp0_cause},
      {&c.config, cp0_config},   {&c.count, cp0_count},     {&c.compare, cp0_compare}};
  for (auto [v, reg_] : writes) {
    if (!*v) continue;
    li(k0, **v);
    w.push_back(mtc0(k0, reg_));
  }
  w.push_back(ehb);
  count_reg = c.count.value_or(0);
  compare_reg = c.compare.value_or(0);
  const std::pair<probe, uint32_t> reads[] = {{probe::watchlo, cp0_watchlo}, {probe::watchhi, cp0_watchhi},
                                              {probe::cause, cp0_cause},     {probe::config, cp0_config}};
  for (auto [p, reg_] : reads) {
    w.push_back(mfc0(k0, reg_));
    probes[here()] = p;
    w.push_back(nop);
  }
  for (uint32_t i = 0; i < 4; ++i) li(a0 + i, s.args[i]);
  li(sp, s.sp ? s.sp : 0x80000000u + s.ram_size - 16);
  li(k1, s.program.entry);
  if (c.status) {
    li(k0, *c.status);
    w.push_back(mtc0(k0, cp0_status));
    w.push_back(ehb);
  }
  probes[here()] = probe::status;
  w.push_back(nop);
  w.push_back(move_zero(k0));
  w.push_back(jalr(k1));
  w.push_back(move_zero(k1));
  return_pad = here();
  w.push_back(branch_self);
  w.push_back(nop);

  // For a new CPU in the middle of a run: read the coprocessor-0 registers the board's
  // programs set (into t0 ..), and write them (from t0 .., Status from t8).
  save_at = here();
  for (uint32_t i = 0; i < carried_cp0.size(); ++i) w.push_back(mfc0(t0 + i, carried_cp0[i]));
  w.push_back(nop);
  save_end = here();
  restore_at = here();
  for (uint32_t i = 0; i < carried_cp0.size(); ++i) w.push_back(mtc0(t0 + i, carried_cp0[i]));
  w.push_back(mtc0(t8, cp0_status));
  w.push_back(ehb);
  w.push_back(nop);
  restore_end = here();
  for (size_t i = 0; i < w.size(); ++i) {
    rom[4 * i] = uint8_t(w[i] >> 24);
    rom[4 * i + 1] = uint8_t(w[i] >> 16);
    rom[4 * i + 2] = uint8_t(w[i] >> 8);
    rom[4 * i + 3] = uint8_t(w[i]);
  }
}

void board::impl::scan(uint32_t address, const uint8_t* bytes, size_t size, bool with_trace) {
  uint32_t prev = 0;
  for (size_t off = 0; off + 4 <= size; off += 4) {
    const uint32_t w = uint32_t(bytes[off]) << 24 | uint32_t(bytes[off + 1]) << 16 |
                       uint32_t(bytes[off + 2]) << 8 | bytes[off + 3];
    const uint32_t pc = address + uint32_t(off);
    uint32_t kind = 0;
    if (with_trace && mips::is_cache(w)) kind |= site_cache;
    if (with_trace && mips::is_sync(w)) kind |= site_sync;
    if (mips::is_mtc0(w)) kind |= site_mtc0;
    if (mips::is_mfc0(w) && mips::cp0_sel(w) == 0 &&
        (mips::rd(w) == mips::cp0_count || mips::rd(w) == mips::cp0_compare) && !mips::has_delay_slot(prev))
      kind |= site_timer_read;
    if (mips::is_branch_self(w, pc)) kind |= site_halt;
    if (kind) add_site(pc, kind);
    prev = w;
  }
}

void board::impl::install_sites() {
  for (const auto& [address, kind] : sites) {
    (void)kind;
    uc_hook h;
    check(uc_hook_add(uc, &h, UC_HOOK_CODE, (void*)on_code, this, address, address), "hook");
  }
}

// In a memory hook Unicorn's pc is that of the translation block (or of the last hooked
// instruction before the access), but the registers are those of the access itself: the
// instruction is the first load or store from there on whose address they give.
uint32_t board::impl::locate(uint32_t address, int size) const {
  const uint32_t from = get(UC_MIPS_REG_PC);
  bool last = false;
  for (uint32_t pc = from, n = 0; n < 512; pc += 4, ++n) {
    const uint32_t w = word(pc);
    const int bytes = mips::access_size(w);
    if (bytes) {
      const uint32_t ea = physical(gpr(mips::rs(w)) + uint32_t(mips::simm(w)));
      const uint32_t target = physical(address);
      if ((ea == target || (ea & ~3u) == target) && (bytes == size || bytes == 4)) return pc;
    }
    if (last) break;
    last = mips::has_delay_slot(w);  // a block ends behind a branch's delay slot
  }
  return from;
}

// ---------------------------------------------------------------------------------------
// Hooks

void board::impl::on_code(uc_engine*, uint64_t address, uint32_t, void* self) {
  auto* b = static_cast<impl*>(self);
  if (b->ended || b->restart || b->internal) return;
  auto it = b->sites.find(uint32_t(address));
  if (it != b->sites.end()) b->site_hit(uint32_t(address), it->second);
}

void board::impl::site_hit(uint32_t pc, uint32_t kinds) {
  if (kinds & site_mark) {
    const uint64_t n = count_at(pc);
    r.first_reached.emplace(pc, n);
    r.last_reached[pc] = n;
  }
  if ((kinds & site_entry) && !entered_image) {
    entered_image = true;
    r.firmware_instructions = count_at(pc);
  }
  if ((kinds & site_kernel) && !in_kernel && kernel_may_enter()) {
    kernel_entry e;
    for (int i = 0; i < 4; ++i) e.args[i] = get(UC_MIPS_REG_A0 + i);
    e.sp = get(UC_MIPS_REG_SP);
    e.ra = get(UC_MIPS_REG_RA);
    e.status = get(UC_MIPS_REG_CP0_STATUS);
    e.instructions = count_at(pc);
    e.cache_trace_size = r.cache_trace.size();
    e.mtc0_size = r.mtc0.size();
    e.console_size = r.console.size();
    r.kernel = e;
    in_kernel = true;
    if (s.stop_at_kernel) {
      finish(end_kind::kernel_entered, pc);
    } else {
      restart = true;  // re-scan for the kernel and drop the loader's watch
      uc_emu_stop(uc);
    }
    return;
  }
  // The hooks stay in translated code: act only if the instruction is what was found.
  const uint32_t w = word(pc);
  if ((kinds & site_cache) && mips::is_cache(w) && keep(r.cache_trace, max_cache_trace)) {
    const uint32_t ea = gpr(mips::rs(w)) + uint32_t(mips::simm(w));
    r.cache_trace.push_back({trace_event::cache, pc, mips::rt(w), ea});
  }
  if ((kinds & site_sync) && mips::is_sync(w) && keep(r.cache_trace, max_cache_trace))
    r.cache_trace.push_back({trace_event::sync, pc, (w >> 6) & 31, 0});
  if ((kinds & site_mtc0) && mips::is_mtc0(w)) {
    const uint32_t v = gpr(mips::rt(w));
    if (keep(r.mtc0)) r.mtc0.push_back({pc, uint8_t(mips::rd(w)), uint8_t(mips::cp0_sel(w)), v});
    if (mips::cp0_sel(w) == 0 && mips::rd(w) == mips::cp0_count) count_reg = v;
    if (mips::cp0_sel(w) == 0 && mips::rd(w) == mips::cp0_compare) compare_reg = v;
  }
  if ((kinds & site_timer_read) && mips::is_mfc0(w)) {
    // Do the read here and go on behind it: the CPU would answer 0.
    if (mips::rt(w)) set(UC_MIPS_REG_0 + int(mips::rt(w)), mips::rd(w) == mips::cp0_count ? count_reg : compare_reg);
    count_from(pc + 4);
    set(UC_MIPS_REG_PC, pc + 4);
    return;
  }
  if ((kinds & site_halt) && mips::is_branch_self(w, pc))
    finish(end_kind::halted, pc, "branch to itself");
}

void board::impl::on_rom(uc_engine*, uint64_t address, uint32_t, void* self) {
  auto* b = static_cast<impl*>(self);
  if (b->internal) return;
  const uint32_t pc = uint32_t(address);
  if (pc == b->return_pad) {
    b->finish(end_kind::firmware_return, pc, "the image returned to the firmware");
    return;
  }
  auto it = b->probes.find(pc);
  if (it == b->probes.end()) return;
  cp0_state& c = b->r.firmware_cp0;
  const uint32_t k0 = b->gpr(mips::k0);
  switch (it->second) {
    case probe::watchlo: c.watchlo = k0; break;
    case probe::watchhi: c.watchhi = k0; break;
    case probe::cause: c.cause = k0; break;
    case probe::config: c.config = k0; break;
    case probe::status:
      c.status = b->get(UC_MIPS_REG_CP0_STATUS);
      c.count = b->count_reg;
      c.compare = b->compare_reg;
      break;
  }
}

void board::impl::on_block(uc_engine* uc, uint64_t address, uint32_t size, void* self) {
  auto* b = static_cast<impl*>(self);
  if (b->internal) return;
  b->before_block += b->block_len;
  b->block_pc = uint32_t(address);
  b->block_len = size / 4;
  b->block_bytes = size;
  if (!b->left_placed && (address < b->copy_lo || address >= b->copy_hi) &&
      (address < rom_base || address >= rom_base + rom_size))
    b->left_placed = true;
  if (b->s.instruction_budget && b->before_block >= b->s.instruction_budget) {
    b->block_len = 0;
    b->finish(end_kind::instruction_budget, uint32_t(address));
    return;
  }
  if (--b->blocks_to_clock == 0) {
    b->blocks_to_clock = blocks_between_clock_reads;
    // Not at a delay slot that begins a block (behind a branch at the end of a page): the
    // branch would be lost with a new CPU. The next block is as good.
    if (mips::has_delay_slot(b->word(uint32_t(address) - 4))) {
      b->blocks_to_clock = 1;
    } else if (std::chrono::steady_clock::now() >= b->slice_end) {
      b->block_len = 0;  // the block has not run
      b->paused = true;
      b->paused_at = uint32_t(address);
      uc_emu_stop(uc);
    }
  }
}

void board::impl::on_watch(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value,
                           void* self) {
  auto* b = static_cast<impl*>(self);
  if (b->in_kernel) return;
  const uint32_t a = uint32_t(address);
  const bool store = type == UC_MEM_WRITE;
  for (const region& rg : *b->s.watch) {
    if (!rg.contains(a, uint32_t(size))) continue;
    if (!store || rg.stores == region::stores_any ||
        (rg.stores == region::stores_in_placed_copy && !b->left_placed))
      return;
  }
  const uint32_t pc = b->locate(a, size);
  if (pc >= rom_base && pc < rom_base + rom_size) return;  // the firmware's own
  ++b->r.watch_hit_count;
  if (b->r.watch_hits.size() < max_watch_hits)
    b->r.watch_hits.push_back({pc, a, uint8_t(size), type == UC_MEM_WRITE, uint32_t(value)});
}

bool board::impl::on_invalid(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t,
                             void* self) {
  auto* b = static_cast<impl*>(self);
  const char* what = "access";
  switch (type) {
    case UC_MEM_READ_UNMAPPED: what = "read of unmapped memory"; break;
    case UC_MEM_WRITE_UNMAPPED: what = "write to unmapped memory"; break;
    case UC_MEM_FETCH_UNMAPPED: what = "fetch from unmapped memory"; break;
    case UC_MEM_WRITE_PROT: what = "write to read-only memory"; break;
    case UC_MEM_READ_PROT: what = "read of protected memory"; break;
    case UC_MEM_FETCH_PROT: what = "fetch from protected memory"; break;
    default: break;
  }
  const uint32_t pc = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT
                         ? uint32_t(address)
                         : b->locate(uint32_t(address), size);
  b->finish(end_kind::fault, pc,
            std::string(what) + " at " + hex(uint32_t(address)) + " (" + std::to_string(size) + " bytes)");
  return false;
}

void board::impl::on_intr(uc_engine*, uint32_t number, void* self) {
  auto* b = static_cast<impl*>(self);
  b->finish(end_kind::fault, b->faulting_pc(number),
            std::string("exception: ") + exception_name(number) + " (" + std::to_string(number) + ")");
}

// The instruction an exception came from. Unicorn gives no pc with it (only a syscall's
// next one), but the block it happened in is known, and the exception was raised with the
// registers as they are now. Each instruction of the block, from its start, is run alone
// with these registers on a scratch CPU of the same model, over a copy of RAM and ROM; the
// first that raises the same exception is the one. Unconditional ones (syscall, break,
// reserved instructions) are found for certain; for the others an earlier instruction whose
// registers the block changed since could be taken.
uint32_t board::impl::faulting_pc(uint32_t exception) const {
  constexpr uint32_t syscall_exception = 17;
  if (exception == syscall_exception) {
    const uint32_t next = get(UC_MIPS_REG_PC);
    if (next) return next - 4;
  }
  const uint32_t begin = block_pc, end = block_pc + std::max<uint32_t>(block_bytes, 4);
  uc_engine* t = nullptr;
  if (uc_open(UC_ARCH_MIPS, uc_mode(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &t) != UC_ERR_OK) return begin;
  struct raised_t {
    bool any = false;
    uint32_t number = 0;
  } raised;
  uc_hook h;
  std::vector<uint8_t> copy(ram, ram + ram_bytes);
  const bool ready =
      uc_ctl_set_cpu_model(t, s.cpu_model) == UC_ERR_OK &&
      uc_mem_map_ptr(t, 0, ram_bytes, UC_PROT_ALL, copy.data()) == UC_ERR_OK &&
      uc_mem_map(t, physical(rom_base), rom_size, UC_PROT_ALL) == UC_ERR_OK &&
      uc_mem_write(t, physical(rom_base), rom, rom_size) == UC_ERR_OK &&
      uc_hook_add(
          t, &h, UC_HOOK_INTR,
          (void*)+[](uc_engine* e, uint32_t n, void* user) {
            auto* x = static_cast<raised_t*>(user);
            x->any = true;
            x->number = n;
            uc_emu_stop(e);
          },
          &raised, 1, 0) == UC_ERR_OK;
  uint32_t found = begin;
  for (uint32_t pc = begin; ready && pc < end; pc += 4) {
    // The instruction alone: a nop behind it, for a branch's delay slot.
    uint8_t next[4] = {}, nop_[4] = {};
    const bool slot = uc_mem_read(t, physical(pc + 4), next, 4) == UC_ERR_OK;
    if (slot) uc_mem_write(t, physical(pc + 4), nop_, 4);
    for (int n = 1; n < 32; ++n) {
      const uint32_t v = gpr(uint32_t(n));
      uc_reg_write(t, UC_MIPS_REG_0 + n, &v);
    }
    for (int reg_ : {int(UC_MIPS_REG_HI), int(UC_MIPS_REG_LO), int(UC_MIPS_REG_CP0_STATUS)}) {
      const uint32_t v = get(reg_);
      uc_reg_write(t, reg_, &v);
    }
    raised = {};
    uc_emu_start(t, pc, 0xFFFFFFFFu, 0, 1);
    if (slot) uc_mem_write(t, physical(pc + 4), next, 4);
    if (raised.any && raised.number == exception) {
      found = pc;
      break;
    }
  }
  uc_close(t);
  // None of them: the fetch behind a register jump that ends the block, to an address that
  // cannot be fetched.
  const uint32_t jump = word(end - 8);
  if (found == begin && ready && mips::is_register_jump(jump)) {
    const uint32_t target = gpr(mips::rs(jump));
    if (target % 4 || target < 0x80000000u || target >= 0xC0000000u) return target;
  }
  return found;
}

uint64_t board::impl::on_uart_read(uc_engine*, uint64_t offset, unsigned size, void* self) {
  auto* b = static_cast<impl*>(self);
  const bool ok = offset == uart_lsr && size == 4;
  uint32_t v = 0;
  if (ok) v = b->lsr_next < b->s.lsr_script.size() ? b->s.lsr_script[b->lsr_next++] : b->s.lsr_default;
  b->record_uart({uint32_t(offset), uint8_t(size), false, v, !ok, 0});
  return v;
}

void board::impl::on_uart_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self) {
  auto* b = static_cast<impl*>(self);
  const bool ok = offset == uart_thr && size == 4;
  b->record_uart({uint32_t(offset), uint8_t(size), true, uint32_t(value), !ok, 0});
  if (!ok) return;
  const uint8_t c = uint8_t(value);
  if (b->keep(b->r.console, max_console)) b->r.console.push_back(char(c));
  if (b->s.on_console) b->s.on_console(c);
}

uint64_t board::impl::on_reset_read(uc_engine*, uint64_t offset, unsigned, void* self) {
  auto* b = static_cast<impl*>(self);
  b->finish(end_kind::fault, b->locate(reset_physical + uint32_t(offset), 4),
            "read of reset block register " + hex(reset_physical + uint32_t(offset)));
  return 0;
}

void board::impl::on_reset_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self) {
  auto* b = static_cast<impl*>(self);
  if (offset != (reset_register & 0xFFF) || size != 4) {
    b->finish(end_kind::fault, b->locate(reset_physical + uint32_t(offset), int(size)),
              "write to reset block register " + hex(reset_physical + uint32_t(offset)));
    return;
  }
  b->r.reset_value = uint32_t(value);
  b->finish(end_kind::kernel_stopped, b->locate(reset_register, int(size)),
            "reset register written with " + hex(uint32_t(value)));
}

// Between the loader and the kernel: the loader's watch ends, and the kernel's own code is
// scanned now that it has been decoded.
void board::impl::enter_kernel() {
  if (watch_hook) {
    uc_hook_del(uc, watch_hook);
    watch_hook = 0;
  }
  const uint32_t end = std::min<uint32_t>(physical(link_address), uint32_t(ram_bytes)) | 0x80000000u;
  std::unordered_map<uint32_t, uint32_t> old;
  old.swap(sites);
  scan(kernel_address, at(kernel_address, end - kernel_address), end - kernel_address, false);
  std::unordered_map<uint32_t, uint32_t> fresh;
  for (const auto& [a, k] : sites)
    if (!old.count(a)) fresh[a] = k;
  for (const auto& [a, k] : old) sites[a] |= k;
  for (const auto& [a, k] : fresh) {
    (void)k;
    uc_hook h;
    check(uc_hook_add(uc, &h, UC_HOOK_CODE, (void*)on_code, this, a, a), "hook");
  }
  // Code translated before the hooks were added would not call them.
  uc_ctl_remove_cache(uc, uint64_t(kernel_address), uint64_t(end));
}

// Translated code that is rewritten (a loader that starts again copies itself over its own
// translations) leaves dead translations behind, reclaimed only by a flush; the flush Unicorn
// makes itself when its buffer fills in the middle of a run crashes it, and any flush zeroes
// the whole buffer (a GiB), making all of it resident. So once the buffer holds more than it
// should, the board goes on with a new CPU at one of its own stops: the general registers and
// the coprocessor-0 registers its programs set are carried over (not the TLB or the FPU).
std::vector<std::pair<uintptr_t, uintptr_t>> board::impl::code_mappings() {
  std::vector<std::pair<uintptr_t, uintptr_t>> out;
  FILE* f = std::fopen("/proc/self/maps", "r");
  if (!f) return out;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    unsigned long lo = 0, hi = 0, offset = 0, inode = 0;
    char perms[8] = {};
    int n = 0;
    if (std::sscanf(line, "%lx-%lx %7s %lx %*s %lu%n", &lo, &hi, perms, &offset, &inode, &n) >= 5 &&
        std::strcmp(perms, "rwxp") == 0 && inode == 0)
      out.emplace_back(lo, hi);
  }
  std::fclose(f);
  return out;
}

void board::impl::drop_translations() {
  constexpr uintptr_t page = 4096;
  const auto [lo, hi] = code_buffer;
  if (hi <= lo) return;
  std::vector<unsigned char> resident((hi - lo + page - 1) / page);
  if (mincore(reinterpret_cast<void*>(lo), hi - lo, resident.data()) != 0) return;
  size_t used = 0;
  for (unsigned char c : resident) used += c & 1;
  if (used * page < max_translated_bytes) return;

  std::array<uint32_t, 32> gprs{};
  for (uint32_t n = 1; n < 32; ++n) gprs[n] = gpr(n);
  const uint32_t hi_ = get(UC_MIPS_REG_HI), lo_ = get(UC_MIPS_REG_LO), status = get(UC_MIPS_REG_CP0_STATUS);
  internal = true;
  const uc_err e = uc_emu_start(uc, save_at, save_end, 0, 0);
  internal = false;
  check(e, "reading coprocessor 0");
  std::array<uint32_t, carried_cp0.size()> cp0{};
  for (uint32_t i = 0; i < cp0.size(); ++i) cp0[i] = gpr(mips::t0 + i);

  uc_close(uc);
  uc = nullptr;
  open_engine();
  for (uint32_t i = 0; i < cp0.size(); ++i) set(UC_MIPS_REG_0 + int(mips::t0 + i), cp0[i]);
  set(UC_MIPS_REG_0 + int(mips::t8), status);
  check(uc_emu_start(uc, restore_at, restore_end, 0, 0), "writing coprocessor 0");
  for (uint32_t n = 1; n < 32; ++n) set(UC_MIPS_REG_0 + int(n), gprs[n]);
  set(UC_MIPS_REG_HI, hi_);
  set(UC_MIPS_REG_LO, lo_);
  add_hooks();
  ++r.cpu_renewals;
}

// ---------------------------------------------------------------------------------------

board::board(settings s) : p_(new impl(std::move(s))) {
  try {
    p_->setup();
  } catch (...) {
    delete p_;
    throw;
  }
}

board::~board() { delete p_; }

result board::run() {
  impl& b = *p_;
  using clock = std::chrono::steady_clock;
  const auto t0 = clock::now();
  // (Thirty years stand for any longer limit.)
  const double budget = std::min(b.s.time_budget, 1e9);
  const auto deadline = t0 + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(budget));
  uint32_t pc = rom_base;
  for (;;) {
    const auto now = clock::now();
    if (b.s.time_budget > 0 && now >= deadline) {
      b.finish(end_kind::time_budget, pc);
      break;
    }
    b.slice_end = now + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(slice_seconds));
    if (b.s.time_budget > 0) b.slice_end = std::min(b.slice_end, deadline);
    b.blocks_to_clock = blocks_between_clock_reads;
    b.restart = false;
    b.paused = false;
    // No Unicorn time-out: with boards on several threads it stopped some of them long
    // before their time. The board stops itself at block starts (on_block).
    const uc_err e = uc_emu_start(b.uc, pc, 0xFFFFFFFFu, 0, 0);
    if (b.ended) break;
    if (e != UC_ERR_OK) {
      b.finish(end_kind::fault, b.get(UC_MIPS_REG_PC), std::string("emulation stopped: ") + uc_strerror(e));
      break;
    }
    if (b.paused) {
      pc = b.paused_at;
      b.drop_translations();
      continue;
    }
    if (b.restart) {
      pc = b.get(UC_MIPS_REG_PC);
      b.count_from(pc);  // the block at pc runs again from its start
      if (b.in_kernel) b.enter_kernel();
      continue;
    }
    b.finish(end_kind::fault, b.get(UC_MIPS_REG_PC), "emulation stopped");
    break;
  }
  b.r.seconds = std::chrono::duration<double>(clock::now() - t0).count();
  if (b.r.counted) {
    // A stop inside a block counts that block up to the stop.
    b.r.instructions = b.r.end == end_kind::halted || b.r.end == end_kind::kernel_entered
                           ? b.count_at(b.r.pc)
                           : b.before_block + b.block_len;
  }
  return b.r;
}

std::vector<uint8_t> board::read(uint32_t address, size_t size) const {
  const uint8_t* q = p_->at(address, size);
  return std::vector<uint8_t>(q, q + size);
}

uint32_t board::read_word(uint32_t address) const {
  const uint8_t* q = p_->at(address, 4);
  return uint32_t(q[0]) << 24 | uint32_t(q[1]) << 16 | uint32_t(q[2]) << 8 | q[3];
}

uint32_t board::reg(int number) const { return p_->gpr(uint32_t(number)); }

}  // namespace emuboard
