/* Real MIPS big-endian code and data behind the sample kernel, so that it is as large as a
   kernel and compresses like one. */
	.section .padding, "a"
	.balign 4
	.incbin "sample_kernel_padding.bin"
