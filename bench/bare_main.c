/*
 * The floor of the boot cost: the LZMA SDK's one-call decoder and nothing else, on the
 * loader's stream where the loader's image holds it, into the kernel load area, with the
 * probability words where the loader keeps them.
 */
#include "LzmaDec.h"

struct fixed_alloc {
  ISzAlloc base;
  void *probs;
};

/* The one request is for the probability words; they lie at a fixed place. */
static void *take_probs(void *p, size_t size) {
  (void)size;
  return ((struct fixed_alloc *)p)->probs;
}

static void keep_probs(void *p, void *address) {
  (void)p;
  (void)address;
}

/* stream: the 13-byte header, then the data; out: the kernel load area. */
int bare_main(const Byte *stream, SizeT stream_size, void *probs, Byte *out) {
  struct fixed_alloc alloc = {{take_probs, keep_probs}, probs};
  SizeT out_size = (SizeT)stream[5] | (SizeT)stream[6] << 8 | (SizeT)stream[7] << 16 |
                   (SizeT)stream[8] << 24;
  SizeT in_size = stream_size - 13;
  ELzmaStatus status;
  return LzmaDecode(out, &out_size, stream + 13, &in_size, stream, LZMA_PROPS_SIZE,
                    LZMA_FINISH_ANY, &status, &alloc.base);
}
