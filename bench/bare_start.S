/*
 * Entry of the bare decoder: the firmware's a0-a3 go straight to bare_main, its sp is the
 * loader's first sp. The result stays in v0 for the board to read at the halt.
 */
	.section .text.bare_start, "ax"
	.set	noreorder
	.globl	bare_start
	.type	bare_start, @function
bare_start:
	jal	bare_main
	nop
	.globl	bare_done
bare_done:
	b	bare_done
	nop
	.size	bare_start, . - bare_start
