/* One way for a run to end per case, chosen by a0. Position independent, so that it also
   runs where it is placed raw. */
	.text
	.set noreorder
	.set noat
	.globl start
start:
	li	$t0, 1
	beq	$a0, $t0, halt_case
	li	$t0, 2
	beq	$a0, $t0, return_case
	li	$t0, 3
	beq	$a0, $t0, unmapped_case
	li	$t0, 4
	beq	$a0, $t0, bad_case
	li	$t0, 5
	beq	$a0, $t0, spin_case
	li	$t0, 6
	beq	$a0, $t0, reset_case
	li	$t0, 7
	beq	$a0, $t0, kernel_case
	li	$t0, 8
	beq	$a0, $t0, leave_case
	li	$t0, 9
	beq	$a0, $t0, again_case
	li	$t0, 10
	beq	$a0, $t0, views_case
	nop
	.globl	halt_case
halt_case:
	b	halt_case
	nop
return_case:
	jr	$ra
	nop
unmapped_case:
	li	$t1, 0x8F000000		/* beyond 32 MiB of RAM */
	.globl	unmapped_load
unmapped_load:
	lw	$t2, 0($t1)
	b	.
	nop
bad_case:
	.word	0xffffffff
	nop
spin_case:
1:	nop
	b	1b
	nop
reset_case:
	li	$t1, 0xB806001C
	li	$t2, 0x01000000
	.globl	reset_write
reset_write:
	sw	$t2, 0($t1)
	b	.
	nop
kernel_case:
	li	$t1, 0x80060000
	jr	$t1
	nop
leave_case:				/* copy the program 64 KiB up and go on there */
	la	$t1, start
	la	$t3, end
	li	$t5, 0x10000
	addu	$t2, $t1, $t5
1:	lw	$t4, 0($t1)
	sw	$t4, 0($t2)
	addiu	$t1, $t1, 4
	bne	$t1, $t3, 1b
	addiu	$t2, $t2, 4
	la	$t1, kernel_case
	addu	$t1, $t1, $t5
	jr	$t1
	nop
again_case:				/* back to the first byte once, never leaving the copy */
	li	$t1, 0x80080000
	lw	$t2, 0($t1)
	bnez	$t2, 2f
	addiu	$t2, $t2, 1
	sw	$t2, 0($t1)
	li	$t1, 0x80060000
	jr	$t1
	nop
	.globl	again_halt
again_halt:
2:	b	2b
	nop
views_case:				/* the same word through kseg1 and kseg0 */
	li	$t1, 0xA0080000
	li	$t2, 0x11223344
	sw	$t2, 0($t1)
	li	$t1, 0x80080000
	lw	$v0, 0($t1)
	lui	$t2, 0x5566
	sw	$t2, 4($t1)
	li	$t1, 0xA0080000
	lw	$v1, 4($t1)
	b	.
	nop
end:
