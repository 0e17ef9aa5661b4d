/* A loop of known length, with a timer read in it; then a halt. */
	.text
	.set noreorder
	.globl start
start:
	li	$t0, 1000
1:	mfc0	$t1, $11
	addiu	$t0, $t0, -1
	bnez	$t0, 1b
	nop
	.globl	halt_here
halt_here:
	b	halt_here
	nop
