// Encoding and recognition of the few MIPS32 instructions the board writes or watches for.
#pragma once

#include <cstdint>

namespace emuboard::mips {

enum reg : uint32_t {
  zero = 0, a0 = 4, a1 = 5, a2 = 6, a3 = 7, t0 = 8, t8 = 24, k0 = 26, k1 = 27, sp = 29, ra = 31
};

enum cp0_reg : uint32_t {
  cp0_count = 9, cp0_compare = 11, cp0_status = 12, cp0_cause = 13, cp0_epc = 14, cp0_config = 16,
  cp0_watchlo = 18, cp0_watchhi = 19, cp0_errorepc = 30,
};

constexpr uint32_t nop = 0;
constexpr uint32_t ehb = 0x000000C0u;
constexpr uint32_t branch_self = 0x1000FFFFu;  // b .

constexpr uint32_t lui(uint32_t rt, uint32_t imm) { return 0x3C000000u | rt << 16 | (imm & 0xFFFF); }
constexpr uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) {
  return 0x34000000u | rs << 21 | rt << 16 | (imm & 0xFFFF);
}
constexpr uint32_t mtc0(uint32_t rt, uint32_t rd, uint32_t sel = 0) {
  return 0x40800000u | rt << 16 | rd << 11 | sel;
}
constexpr uint32_t mfc0(uint32_t rt, uint32_t rd, uint32_t sel = 0) {
  return 0x40000000u | rt << 16 | rd << 11 | sel;
}
constexpr uint32_t jalr(uint32_t rs) { return 0x00000009u | rs << 21 | ra << 11; }
constexpr uint32_t move_zero(uint32_t rd) { return 0x00000025u | rd << 11; }  // or rd, $0, $0

constexpr uint32_t opcode(uint32_t w) { return w >> 26; }
constexpr uint32_t rs(uint32_t w) { return (w >> 21) & 31; }
constexpr uint32_t rt(uint32_t w) { return (w >> 16) & 31; }
constexpr uint32_t rd(uint32_t w) { return (w >> 11) & 31; }
constexpr int32_t simm(uint32_t w) { return static_cast<int16_t>(w & 0xFFFF); }

constexpr bool is_cache(uint32_t w) { return opcode(w) == 0x2F; }
constexpr bool is_sync(uint32_t w) { return (w & 0xFFFFF83Fu) == 0x0000000Fu; }
constexpr bool is_mtc0(uint32_t w) { return (w & 0xFFE007F8u) == 0x40800000u; }
constexpr bool is_mfc0(uint32_t w) { return (w & 0xFFE007F8u) == 0x40000000u; }
constexpr uint32_t cp0_sel(uint32_t w) { return w & 7; }

// A branch or jump that always comes back to itself: b ., beq r,r,. (and the likely form),
// bgez $0,. or j to its own address.
constexpr bool is_branch_self(uint32_t w, uint32_t pc) {
  const uint32_t op = opcode(w);
  if ((op == 0x04 || op == 0x14) && rs(w) == rt(w) && (w & 0xFFFF) == 0xFFFF) return true;
  if (op == 0x01 && rs(w) == 0 && rt(w) == 0x01 && (w & 0xFFFF) == 0xFFFF) return true;
  if (op == 0x02) return (((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2)) == pc;
  return false;
}

// Bytes moved by a load or store (the containing word for the unaligned forms), else 0.
constexpr int access_size(uint32_t w) {
  switch (opcode(w)) {
    case 0x20: case 0x24: case 0x28: return 1;                       // lb lbu sb
    case 0x21: case 0x25: case 0x29: return 2;                       // lh lhu sh
    case 0x22: case 0x23: case 0x26: case 0x2A: case 0x2B: case 0x2E:  // lwl lw lwr swl sw swr
    case 0x30: case 0x38: case 0x31: case 0x39: return 4;            // ll sc lwc1 swc1
    case 0x35: case 0x3D: return 8;                                  // ldc1 sdc1
    default: return 0;
  }
}

// jr or jalr.
constexpr bool is_register_jump(uint32_t w) {
  return opcode(w) == 0x00 && ((w & 0x3F) == 0x08 || (w & 0x3F) == 0x09);
}

// Any instruction with a delay slot.
constexpr bool has_delay_slot(uint32_t w) {
  const uint32_t op = opcode(w);
  if (op == 0x00) return is_register_jump(w);
  if (op == 0x01) return true;                                      // regimm branches
  if (op >= 0x02 && op <= 0x07) return true;                        // j, jal, beq..bgtz
  if (op >= 0x14 && op <= 0x17) return true;                        // branch likely
  if ((op == 0x11 || op == 0x12) && rs(w) == 0x08) return true;     // bc1/bc2
  return false;
}

}  // namespace emuboard::mips
