/* Cache, sync and mtc0 instructions in a known order, a few of them in delay slots, then a
   read-back of the timer registers and a halt. */
	.text
	.set noreorder
	.set noat
	.globl start
start:
	li	$t0, 0x80001000
	cache	0x15, 0($t0)
	cache	0x10, 0($t0)
	cache	0x15, 32($t0)
	li	$t1, 3
1:	cache	0x15, 0($t0)
	addiu	$t1, $t1, -1
	bnez	$t1, 1b
	addiu	$t0, $t0, 32
	sync
	cache	0x01, -4($t0)
	b	2f
	cache	0x10, 0x40($t0)		/* delay slot */
	nop
2:	.word	0x0000010f		/* sync 4 */
	li	$t2, 0x12345678
	mtc0	$t2, $11		/* Compare */
	mtc0	$zero, $9		/* Count */
	li	$t3, 0xabcd0000
	mtc0	$t3, $9
	mtc0	$zero, $18, 1		/* WatchLo, select 1 */
	b	3f
	mtc0	$zero, $19		/* WatchHi, in a delay slot */
	nop
3:	mfc0	$s0, $11
	mfc0	$s1, $9
	.globl	halt_here
halt_here:
	b	halt_here
	nop
