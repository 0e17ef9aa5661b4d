/*
 * Encodes LZMA symbols picked by the caller through a range coder and keeps the output they stand
 * for. A symbol's bits are coded with the state and output position as they stood before it, and
 * these move on only afterwards, because they select the probabilities a decoder will use.
 * Alongside, it records the offset of each byte a decoder must take and the kind of bit that asks
 * for it. The compressed data comes from finish, called after the last symbol.
 */
#include "tests/decoder/lzma_writer.h"

#include <stdexcept>

namespace lzma_test {

namespace {

constexpr uint32_t top = 1u << 24;
constexpr unsigned model_bits = 11;
constexpr unsigned move_bits = 5;
constexpr uint16_t half = 0x400;

template <size_t N>
void fill(uint16_t (&probs)[N]) {
  for (auto& p : probs) p = half;
}
template <size_t N, size_t M>
void fill(uint16_t (&probs)[N][M]) {
  for (auto& row : probs) fill(row);
}

// A literal brings states 0 to 11 below 7 (9 becomes 6, 11 becomes 5), so 7 and above mean that a
// match or rep came last.
unsigned after_literal(unsigned state) { return state < 4 ? 0 : state < 10 ? state - 3 : state - 6; }

}  // namespace

lzma_writer::length_coder::length_coder() {
  fill(low);
  fill(mid);
  fill(high);
}

lzma_writer::lzma_writer(unsigned lc, unsigned lp, unsigned pb)
    : lc_(lc), lp_mask_((1u << lp) - 1), pb_mask_((1u << pb) - 1) {
  if (lc > 8 || lp > 4 || pb > 4) throw std::invalid_argument("lc/lp/pb out of range");
  fill(is_match_);
  fill(is_rep_);
  fill(is_rep_g0_);
  fill(is_rep_g1_);
  fill(is_rep_g2_);
  fill(is_rep0_long_);
  fill(pos_slot_);
  fill(spec_pos_);
  fill(align_);
  literal_.assign(size_t{0x300} << (lc + lp), half);
}

// Moves the top byte of the low 32 bits out. A byte of 0xFF without a carry can still change, so
// it is only counted in cache_size_ until a later carry is known. With cache_ 0x12, cache_size_ 3
// and a carry, 0x13 0x00 0x00 go out.
void lzma_writer::shift_low() {
  if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
    const uint8_t carry = static_cast<uint8_t>(low_ >> 32);
    uint8_t byte = cache_;
    do {
      bytes_.push_back(static_cast<uint8_t>(byte + carry));
      byte = 0xFF;
    } while (--cache_size_ != 0);
    cache_ = static_cast<uint8_t>(low_ >> 24);
  }
  ++cache_size_;
  low_ = (low_ & 0x00FFFFFFu) << 8;
}

// The decoder takes the byte of the encoder's last normalisation right before its next bit.
void lzma_writer::before_bit(bit_kind kind) {
  if (pending_need_) {
    // The decoder starts with five bytes, so the first shift (shifts_ is 1) stands for the byte at
    // offset 5.
    needs_.push_back({5 + shifts_ - 1, kind});
    pending_need_ = false;
  }
}

// p is the chance of a 0 bit in 2048ths: from 1024 a 0 moves it to 1056, a 1 to 992. The
// rounded-down steps keep it within 31 to 2017, so neither part of the range gets empty and one
// shift by 8 is enough to bring it back to 2^24.
void lzma_writer::bit(prob& p, unsigned b) {
  before_bit(bit_kind::adaptive);
  const uint32_t bound = (range_ >> model_bits) * p;
  if (b == 0) {
    range_ = bound;
    p = static_cast<prob>(p + (((1u << model_bits) - p) >> move_bits));
  } else {
    low_ += bound;
    range_ -= bound;
    p = static_cast<prob>(p - (p >> move_bits));
  }
  if (range_ < top) {
    range_ <<= 8;
    shift_low();
    ++shifts_;
    pending_need_ = true;
  }
}

void lzma_writer::direct_bits(uint32_t value, unsigned count) {
  while (count-- != 0) {
    before_bit(bit_kind::direct);
    range_ >>= 1;
    if ((value >> count) & 1) low_ += range_;
    if (range_ < top) {
      range_ <<= 8;
      shift_low();
      ++shifts_;
      pending_need_ = true;
    }
  }
}

// Codes the highest bit first; the leading 1 in m keeps nodes of different depth apart. Three bits
// of value 5 use entries 1, 3 and 6, and entry 0 is not used.
void lzma_writer::tree(prob* probs, unsigned bits, uint32_t value) {
  uint32_t m = 1;
  while (bits-- != 0) {
    const unsigned b = (value >> bits) & 1;
    bit(probs[m], b);
    m = 2 * m + b;
  }
}

// Same node numbering as tree, but the lowest bit goes first: three bits of value 6 use entries 1,
// 2 and 5.
void lzma_writer::reverse_tree(prob* probs, unsigned bits, uint32_t value) {
  uint32_t m = 1;
  for (unsigned i = 0; i < bits; ++i) {
    const unsigned b = value & 1;
    value >>= 1;
    bit(probs[m], b);
    m = 2 * m + b;
  }
}

void lzma_writer::length(length_coder& coder, uint32_t len, unsigned pos_state) {
  if (len < 2 || len > 273) throw std::invalid_argument("length out of range");
  // Lengths 2 to 9 go to low, 10 to 17 to mid and 18 to 273 to high, which is shared by all
  // position states.
  const uint32_t l = len - 2;
  if (l < 8) {
    bit(coder.choice, 0);
    tree(coder.low[pos_state], 3, l);
  } else if (l < 16) {
    bit(coder.choice, 1);
    bit(coder.choice2, 0);
    tree(coder.mid[pos_state], 3, l - 8);
  } else {
    bit(coder.choice, 1);
    bit(coder.choice2, 1);
    tree(coder.high, 8, l - 16);
  }
}

void lzma_writer::distance(uint32_t dist, uint32_t len) {
  const unsigned len_state = len - 2 < 3 ? len - 2 : 3;
  if (dist < 4) {
    tree(pos_slot_[len_state], 6, dist);
    return;
  }
  unsigned high_bit = 31;
  while (((dist >> high_bit) & 1) == 0) --high_bit;
  // The slot holds the place of the top bit and the bit below it. Distance 150 has top bit 7 and
  // then a 0: slot 14, base 128, rest 22, sent as two direct bits of value 1 and align value 6.
  const unsigned slot = 2 * high_bit + ((dist >> (high_bit - 1)) & 1);
  tree(pos_slot_[len_state], 6, slot);
  const unsigned direct = (slot >> 1) - 1;
  const uint32_t base = (2u | (slot & 1)) << direct;
  const uint32_t rest = dist - base;
  if (slot < 14) {
    // The offset packs trees of different sizes without gaps: slot 4 uses entry 0, slot 5 entry 1,
    // slot 6 entries 2 to 4.
    reverse_tree(spec_pos_ + base - slot - 1, direct, rest);
  } else {
    direct_bits(rest >> 4, direct - 4);
    reverse_tree(align_, 4, rest & 15);
  }
}

uint8_t lzma_writer::byte_back(uint32_t dist) const {
  // Distance 0 is the last byte. Reaching before the start gives 0 instead of failing, so streams
  // with such symbols can be written.
  return dist < out_.size() ? out_[out_.size() - 1 - dist] : 0;
}

void lzma_writer::copy(uint32_t dist, uint32_t len) {
  // Byte by byte, since a copy may read what it has just written: distance 2 with length 40
  // repeats the last three bytes.
  for (uint32_t i = 0; i < len; ++i) out_.push_back(byte_back(dist));
}

void lzma_writer::literal(uint8_t byte) {
  const unsigned ps = pos_state();
  bit(is_match_[state_][ps], 0);
  const uint32_t prev = out_.empty() ? 0 : out_.back();
  const uint32_t coder =
      ((static_cast<uint32_t>(out_.size()) & lp_mask_) << lc_) + (prev >> (8 - lc_));
  prob* probs = &literal_[size_t{0x300} * coder];
  if (state_ < 7) {
    tree(probs, 8, byte);
  } else {
    // Coded against the byte at rep0 until the first bit that differs.
    uint32_t match_byte = byte_back(reps_[0]);
    uint32_t offs = 0x100;
    uint32_t symbol = 1;
    for (int i = 7; i >= 0; --i) {
      match_byte <<= 1;
      const uint32_t match_bit = match_byte & offs;
      const unsigned b = (byte >> i) & 1;
      bit(probs[offs + match_bit + symbol], b);
      symbol = 2 * symbol + b;
      // offs stays 0x100 while the bits agree with the match byte; at the first difference it
      // becomes 0, and the index falls back to the plain symbol tree.
      offs = b ? (offs & match_bit) : (offs & ~match_bit);
    }
  }
  state_ = after_literal(state_);
  out_.push_back(byte);
}

void lzma_writer::match(uint32_t dist, uint32_t len) {
  const unsigned ps = pos_state();
  bit(is_match_[state_][ps], 1);
  bit(is_rep_[state_], 0);
  length(match_len_, len, ps);
  distance(dist, len);
  reps_[3] = reps_[2];
  reps_[2] = reps_[1];
  reps_[1] = reps_[0];
  reps_[0] = dist;
  state_ = state_ < 7 ? 7 : 10;
  copy(dist, len);
}

void lzma_writer::end_marker(uint32_t len) {
  const unsigned ps = pos_state();
  bit(is_match_[state_][ps], 1);
  bit(is_rep_[state_], 0);
  length(match_len_, len, ps);
  // The all-ones distance marks the end. Nothing is copied, and state_ and reps_ stay as they
  // were.
  distance(0xFFFFFFFFu, len);
}

void lzma_writer::short_rep() {
  const unsigned ps = pos_state();
  bit(is_match_[state_][ps], 1);
  bit(is_rep_[state_], 1);
  bit(is_rep_g0_[state_], 0);
  bit(is_rep0_long_[state_][ps], 0);
  state_ = state_ < 7 ? 9 : 11;
  copy(reps_[0], 1);
}

void lzma_writer::long_rep(unsigned index, uint32_t len) {
  if (index > 3) throw std::invalid_argument("rep index out of range");
  const unsigned ps = pos_state();
  bit(is_match_[state_][ps], 1);
  bit(is_rep_[state_], 1);
  if (index == 0) {
    bit(is_rep_g0_[state_], 0);
    bit(is_rep0_long_[state_][ps], 1);
  } else {
    bit(is_rep_g0_[state_], 1);
    if (index == 1) {
      bit(is_rep_g1_[state_], 0);
    } else {
      bit(is_rep_g1_[state_], 1);
      bit(is_rep_g2_[state_], index == 3);
    }
  }
  const uint32_t dist = reps_[index];
  // Moves the chosen distance to the front and keeps the order of the others: index 2 turns a, b,
  // c, d into c, a, b, d.
  for (unsigned i = index; i > 0; --i) reps_[i] = reps_[i - 1];
  reps_[0] = dist;
  length(rep_len_, len, ps);
  state_ = state_ < 7 ? 8 : 11;
  copy(dist, len);
}

std::vector<uint8_t> lzma_writer::finish(uint32_t code_offset) {
  if (code_offset >= range_) throw std::invalid_argument("code offset outside the range");
  low_ += code_offset;
  // Five shifts push out cache_, any counted 0xFF bytes and all four bytes of low_. The added
  // offset is what the decoder's Code holds at the end, hence its limit below range_.
  for (int i = 0; i < 5; ++i) shift_low();
  return bytes_;
}

std::vector<byte_need> lzma_writer::needs_with_end_test() const {
  std::vector<byte_need> all = needs_;
  if (pending_need_) all.push_back({5 + shifts_ - 1, bit_kind::end_test});
  return all;
}

std::vector<uint8_t> alone_header(uint8_t properties, uint32_t dictionary_size,
                                  uint64_t uncompressed_size) {
  std::vector<uint8_t> h{properties};
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(dictionary_size >> (8 * i)));
  for (int i = 0; i < 8; ++i) h.push_back(static_cast<uint8_t>(uncompressed_size >> (8 * i)));
  return h;
}

}  // namespace lzma_test
