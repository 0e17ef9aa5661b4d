// A small LZMA encoder for tests: it writes exactly the symbols it is given (literals,
// matches, short and long reps, end markers) with LZMA's adaptive models, valid or not,
// and records which compressed byte a decoder takes before which bit.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace lzma_test {

// What a decoder is doing when it takes a byte of compressed data.
enum class bit_kind { adaptive, direct, end_test };

struct byte_need {
  size_t offset;  // index of the byte in the compressed data (the range coder's 5 first)
  bit_kind kind;  // the bit that takes it, or the end test that only asks for it
};

class lzma_writer {
 public:
  lzma_writer(unsigned lc, unsigned lp, unsigned pb);

  // Distances count from 0, the byte written last.
  void literal(uint8_t byte);
  void match(uint32_t distance, uint32_t length);
  void short_rep();
  void long_rep(unsigned index, uint32_t length);  // index 0 to 3
  void end_marker(uint32_t length = 2);

  // Ends the range coder. A non-zero code_offset leaves the decoder's Code that far above
  // 0 at the end (the stream decodes the same).
  std::vector<uint8_t> finish(uint32_t code_offset = 0);

  // The bytes the symbols stand for, where they are valid.
  const std::vector<uint8_t>& output() const { return out_; }
  // Bytes a decoder has taken after the symbols so far, and whether its end test now asks
  // for one more (its Range is below 2^24).
  size_t taken() const { return 5 + shifts_ - (pending_need_ ? 1 : 0); }
  bool end_needs_byte() const { return pending_need_; }
  // Bytes a decoder takes, bit by bit, up to the symbols so far.
  const std::vector<byte_need>& needs() const { return needs_; }
  // The same, with the end test's byte where it asks for one.
  std::vector<byte_need> needs_with_end_test() const;

 private:
  typedef uint16_t prob;
  struct length_coder {
    prob choice = 0x400;
    prob choice2 = 0x400;
    prob low[16][8];
    prob mid[16][8];
    prob high[256];
    length_coder();
  };

  void bit(prob& p, unsigned b);
  void direct_bits(uint32_t value, unsigned count);
  void tree(prob* probs, unsigned bits, uint32_t value);
  void reverse_tree(prob* probs, unsigned bits, uint32_t value);
  void length(length_coder& coder, uint32_t len, unsigned pos_state);
  void distance(uint32_t dist, uint32_t len);
  void before_bit(bit_kind kind);
  void shift_low();
  void copy(uint32_t dist, uint32_t len);
  unsigned pos_state() const { return static_cast<unsigned>(out_.size()) & pb_mask_; }
  uint8_t byte_back(uint32_t dist) const;

  unsigned lc_, lp_mask_, pb_mask_;
  // Range encoder.
  uint64_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  uint8_t cache_ = 0;
  uint64_t cache_size_ = 1;
  std::vector<uint8_t> bytes_;
  size_t shifts_ = 0;
  bool pending_need_ = false;
  std::vector<byte_need> needs_;
  // Models.
  unsigned state_ = 0;
  uint32_t reps_[4] = {0, 0, 0, 0};
  prob is_match_[12][16];
  prob is_rep_[12];
  prob is_rep_g0_[12];
  prob is_rep_g1_[12];
  prob is_rep_g2_[12];
  prob is_rep0_long_[12][16];
  prob pos_slot_[4][64];
  prob spec_pos_[115];
  prob align_[16];
  length_coder match_len_;
  length_coder rep_len_;
  std::vector<prob> literal_;
  std::vector<uint8_t> out_;
};

// The 13-byte LZMA-alone header.
std::vector<uint8_t> alone_header(uint8_t properties, uint32_t dictionary_size,
                                  uint64_t uncompressed_size);

inline uint8_t properties(unsigned lc, unsigned lp, unsigned pb) {
  return static_cast<uint8_t>(lc + 9 * (lp + 5 * pb));
}

}  // namespace lzma_test
