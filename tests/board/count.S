/* A loop of known length, with a timer read in it; then a halt. */
	.text
	.set noreorder
	.globl start
start:
	li	$t0, 1000
	.globl	count_loop
count_loop:
	mfc0	$t1, $11
	addiu	$t0, $t0, -1
	bnez	$t0, count_loop
	nop
	.globl	halt_here
halt_here:
	b	halt_here
	nop
