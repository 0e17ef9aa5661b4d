/* Placeholder payload: stops in an endless loop at its entry. */
	.section .text.entry, "ax"
	.set noreorder
	.globl kernel_entry
kernel_entry:
1:	b	1b
	nop
