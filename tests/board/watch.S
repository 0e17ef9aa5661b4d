/* Loads and stores inside and outside the memory a test allows. */
	.text
	.set noreorder
	.globl start
start:
	li	$t0, 0x80070000
	sw	$t0, 0($t0)		/* allowed */
	lw	$t1, 4($t0)		/* allowed */
	li	$t2, 0x80060000
	.globl	store_below
store_below:
	sw	$t0, -4($t2)		/* just below the load area */
	.globl	load_above
load_above:
	lbu	$t1, 0x1000($t0)	/* one page above the allowed data */
	.globl	halt_here
halt_here:
	b	halt_here
	nop
