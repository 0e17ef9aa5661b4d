// The emulated board: an AR7XXX/AR9XXX-like MIPS32 big-endian system on the Unicorn CPU
// emulator, with RAM from physical 0, the SoC's UART, the reset controller and a boot ROM
// whose firmware stub sets the processor up and jumps to the image.
//
// Use: fill a `settings`, then `board b(s); result r = b.run();` (or `run(s)`), and look at
// the result and at the RAM through `b.read()`. Boards share nothing: several may run at
// once, each on a thread of its own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef EMUBOARD_DEFAULT_RAM_SIZE
#define EMUBOARD_DEFAULT_RAM_SIZE 0x2000000u
#endif

namespace emuboard {

// Fixed addresses of the board.
constexpr uint32_t rom_base = 0xBFC00000u;            // reset vector (physical 0x1FC00000)
constexpr uint32_t uart_base = 0xB8020000u;           // physical 0x18020000
constexpr uint32_t uart_thr = 0x00;                   // offsets inside the UART block
constexpr uint32_t uart_lsr = 0x14;
constexpr uint32_t reset_register = 0xB806001Cu;      // physical 0x1806001C
constexpr uint32_t reset_full_chip = 0x01000000u;     // the word the sample kernel writes
constexpr uint32_t kernel_address = 0x80060000u;      // where a kernel is entered
constexpr uint32_t link_address = 0x81800000u;        // where the loader runs

// Unicorn CPU models (values of uc_cpu_mips32); the AR71xx/AR724x/AR913x core is a 24Kc.
constexpr int cpu_4kc = 0;
constexpr int cpu_24kc = 6;
constexpr int cpu_74kf = 10;

// RAM the board models: from physical 0, in 4 KiB steps up to 256 MiB.
constexpr bool ram_size_modelled(uint32_t bytes) {
  return bytes != 0 && bytes % 4096 == 0 && bytes <= 0x10000000u;
}

class error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Physical address of a kseg0/kseg1 address (or of a physical one).
constexpr uint32_t physical(uint32_t address) {
  return address >= 0x80000000u && address < 0xC0000000u ? address & 0x1FFFFFFFu : address;
}

// One address range [begin, end) of virtual addresses, with a name for reports, and the
// stores the watch lets through there: all, those made before the run first leaves the
// copy of the image the firmware placed (a loader's start-up), or none. Where regions
// overlap, an access passes if one of them lets it.
struct region {
  enum store_rule { stores_any, stores_in_placed_copy, stores_none };
  std::string name;
  uint32_t begin = 0;
  uint32_t end = 0;
  store_rule stores = stores_any;
  bool contains(uint32_t a, uint32_t size = 1) const {
    return a >= begin && a < end && size <= end - a;
  }
};

// Where a loader image may load and store, worked out from its own figures.
struct loader_figures {
  uint32_t load_address = kernel_address;  // where the image was placed (kseg0 or kseg1)
  uint32_t image_size = 0;                 // bytes of the raw image
  uint32_t stream_offset = 0;              // code and texts: offset of the stream in the image
  uint32_t link = link_address;
  uint32_t kernel = kernel_address;
  uint32_t decoded_size = 0;               // low 32 bits of the stream's uncompressed size
  uint32_t lc = 0, lp = 0;                 // from the stream's properties byte

  uint32_t globals() const { return (link + image_size + 31u) & ~31u; }
  uint32_t stack_top() const { return globals() + 32u + 8192u; }
  uint32_t work_area_end() const { return stack_top() + 4u * (1846u + (768u << (lc + lp))); }
};

// Reads the stream header at `stream_offset` of a raw loader image.
loader_figures figures_from_image(const std::vector<uint8_t>& image, uint32_t stream_offset,
                                  uint32_t load_address = kernel_address);

// The memory a loader may touch: loaded copy (up to the bound of its start-up copy), kernel
// load area, link copy with globals, stack and work area, and the UART.
std::vector<region> loader_memory_map(const loader_figures& f);
// The same areas with the stores each may take: none in the loaded copy, the link copy
// only from start-up (none when the image was placed there and is not copied); for a
// refused stream header no kernel load area and no work area at all.
std::vector<region> loader_strict_memory_map(const loader_figures& f, bool header_accepted);

// An image as the firmware is given it.
struct image {
  std::vector<uint8_t> bytes;  // the bytes placed in RAM
  uint32_t address = 0;        // where they go (kseg0 or kseg1) and where the firmware jumps
  uint32_t entry = 0;          // the firmware's jump target
};

// Reads an ELF executable as a boot firmware would: its one PT_LOAD segment at its address.
image load_elf(const std::string& path);
image load_elf(const std::vector<uint8_t>& file);
// A raw image placed at `address` and entered at its first byte.
image load_raw(const std::string& path, uint32_t address);
image raw_image(std::vector<uint8_t> bytes, uint32_t address);
// Every named symbol of an ELF file's symbol tables (the first of a name), with its size.
struct elf_sym {
  uint32_t value;
  uint32_t size;
};
std::map<std::string, elf_sym> elf_symbols(const std::string& path);
// The value of one symbol of an ELF file's symbol table, if it has it (and its size).
std::optional<uint32_t> elf_symbol(const std::string& path, const std::string& name,
                                   uint32_t* size = nullptr);

std::vector<uint8_t> read_file(const std::string& path);

// Coprocessor-0 values the firmware writes before the jump; a register left empty keeps the
// CPU model's reset value (Count and Compare read 0 then).
struct cp0_values {
  std::optional<uint32_t> status = 0x00400004u;  // BEV and ERL, as after a reset
  std::optional<uint32_t> config;
  std::optional<uint32_t> cause;
  std::optional<uint32_t> watchlo;
  std::optional<uint32_t> watchhi;
  std::optional<uint32_t> count;
  std::optional<uint32_t> compare;
};

// The same registers as the CPU holds them (Unicorn drops bits that the model cannot hold).
struct cp0_state {
  uint32_t status = 0, config = 0, cause = 0, watchlo = 0, watchhi = 0, count = 0, compare = 0;
};

struct poke {
  uint32_t address;  // kseg0, kseg1 or physical
  std::vector<uint8_t> bytes;
};

struct settings {
  image program;
  uint32_t ram_size = EMUBOARD_DEFAULT_RAM_SIZE;
  int cpu_model = cpu_24kc;

  // What the firmware passes.
  std::array<uint32_t, 4> args{};        // a0..a3
  uint32_t sp = 0;                       // 0: 16 bytes below the top of RAM (kseg0)
  // Other general registers by number, set before the firmware runs; the firmware itself
  // sets a0..a3 and sp, leaves ra pointing back into the boot ROM and k0 = k1 = 0.
  std::map<int, uint32_t> registers;
  cp0_values cp0;

  std::vector<poke> pokes;               // placed after the image, before the run

  // UART line status: these answers first, then `lsr_default` for ever.
  std::vector<uint32_t> lsr_script;
  uint32_t lsr_default = 0x60;

  // Bytes of the image (from its start) that hold code; only these are scanned for the
  // instructions the board observes. 0: the whole image.
  uint32_t code_size = 0;

  bool trace_cache = false;              // record every cache and sync, in order
  std::optional<std::vector<region>> watch;  // record loads/stores outside these until the kernel is entered
  bool count_instructions = false;
  std::vector<uint32_t> marks;           // addresses whose first and last executions are recorded (turns counting on)

  bool stop_at_kernel = false;           // end the run when the kernel is entered
  uint64_t instruction_budget = 0;       // 0: none (a budget turns counting on)
  double time_budget = 60.0;             // seconds of host time; 0: none (kept by the board
                                         // itself, so boards may run on several threads)

  std::function<void(uint8_t)> on_console;  // each console byte as it is written
};

enum class end_kind {
  kernel_entered,       // pc reached the kernel address after the loaded copy was left (stop_at_kernel)
  kernel_stopped,       // a write to the reset register (the sample kernel's stop)
  halted,               // a branch to itself
  firmware_return,      // the image returned into the boot ROM
  fault,                // unmapped or protected access, bad instruction or other exception
  instruction_budget,
  time_budget,
};
const char* name(end_kind k);

struct uart_access {
  uint32_t offset;  // from the UART's base
  uint8_t width;    // bytes
  bool write;
  uint32_t value;   // written, or answered
  bool fault;       // not an aligned 32-bit THR write or LSR read
  uint32_t pc;      // of a faulting access
};

struct trace_event {
  enum kind_t { cache, sync } kind;
  uint32_t pc;
  uint32_t op;       // cache: the 5-bit operation; sync: the stype field
  uint32_t address;  // cache: the effective address
  // Equal in kind, operation and address: expected traces need not know the code's layout.
  bool operator==(const trace_event& o) const {
    return kind == o.kind && op == o.op && address == o.address;
  }
};

struct mtc0_write {
  uint32_t pc;
  uint8_t reg;
  uint8_t sel;
  uint32_t value;
};

struct access {
  uint32_t pc;
  uint32_t address;
  uint8_t size;
  bool write;
  uint32_t value;
};

struct kernel_entry {
  std::array<uint32_t, 4> args{};
  uint32_t sp = 0;
  uint32_t ra = 0;
  uint32_t status = 0;
  uint64_t instructions = 0;  // executed before the kernel's first instruction (when counted)
  size_t cache_trace_size = 0; // the loader's part of the cache trace, of the mtc0 record
  size_t mtc0_size = 0;        // and of the console
  size_t console_size = 0;
};

struct result {
  end_kind end = end_kind::fault;
  uint32_t pc = 0;          // where it ended (0 when the CPU lost it, see `detail`)
  std::string detail;       // what the fault or stop was

  std::string console;      // the bytes written to THR
  std::vector<uart_access> uart;
  size_t uart_faults = 0;
  // Records a long run did not keep: UART accesses, console bytes, cache trace and mtc0
  // entries beyond their limits (millions; a boot needs far fewer).
  uint64_t records_dropped = 0;
  unsigned cpu_renewals = 0;  // times the run went on with a new CPU (translations dropped)

  cp0_state firmware_cp0;   // as the CPU held them at the jump into the image
  std::vector<trace_event> cache_trace;
  std::vector<mtc0_write> mtc0;

  std::vector<access> watch_hits;  // the first ones (up to 10000)
  uint64_t watch_hit_count = 0;

  std::optional<kernel_entry> kernel;  // set when the kernel was entered
  std::optional<uint32_t> reset_value; // the word written to the reset register

  bool counted = false;
  uint64_t instructions = 0;               // all of them, the boot ROM's included
  uint64_t firmware_instructions = 0;      // the boot ROM's, before the image's entry
  std::map<uint32_t, uint64_t> first_reached;  // mark -> instructions executed before it
  std::map<uint32_t, uint64_t> last_reached;   // the same, at its last execution
  double seconds = 0;       // host time of the run

  // The run ended as a good boot: the kernel entered, or the sample kernel's clean stop.
  bool clean() const {
    return end == end_kind::kernel_entered ||
           (end == end_kind::kernel_stopped && reset_value && *reset_value == reset_full_chip);
  }
};

class board {
 public:
  explicit board(settings s);
  ~board();
  board(const board&) = delete;
  board& operator=(const board&) = delete;

  result run();

  // RAM after (or before) the run, by kseg0/kseg1/physical address.
  std::vector<uint8_t> read(uint32_t address, size_t size) const;
  uint32_t read_word(uint32_t address) const;  // big-endian
  uint32_t reg(int number) const;               // general register after the run

 private:
  struct impl;
  impl* p_;
};

inline result run(settings s) {
  board b(std::move(s));
  return b.run();
}

// CRC-32 (IEEE 802.3, the zlib one).
uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0);
inline uint32_t crc32(const std::vector<uint8_t>& v) { return crc32(v.data(), v.size()); }

// A text as the loader's console puts it on the line: a carriage return behind every line feed.
std::string as_sent(const std::string& text);

// The sample kernel's report: its "key=xxxxxxxx" lines.
std::map<std::string, uint32_t> parse_report(const std::string& console);

}  // namespace emuboard
