/* One faulting instruction per case, chosen by a0, each behind two other instructions of
   its block; the label names the faulting instruction. */
	.text
	.set noreorder
	.set noat
	.globl start
start:
	li	$t0, 1
	beq	$a0, $t0, syscall_case
	li	$t0, 2
	beq	$a0, $t0, break_case
	li	$t0, 3
	beq	$a0, $t0, reserved_case
	li	$t0, 4
	beq	$a0, $t0, trap_case
	li	$t0, 5
	beq	$a0, $t0, overflow_case
	li	$t0, 6
	beq	$a0, $t0, unaligned_load_case
	li	$t0, 7
	beq	$a0, $t0, unaligned_store_case
	li	$t0, 8
	beq	$a0, $t0, kseg2_load_case
	li	$t0, 9
	beq	$a0, $t0, delay_slot_case
	li	$t0, 10
	beq	$a0, $t0, coprocessor_case
	li	$t0, 11
	beq	$a0, $t0, unaligned_fetch_case
	nop
	b	.
	nop

syscall_case:
	nop
	addiu	$t1, $zero, 1
	.globl	syscall_at
syscall_at:
	syscall
	nop
break_case:
	nop
	addiu	$t1, $zero, 1
	.globl	break_at
break_at:
	break
	nop
reserved_case:
	nop
	addiu	$t1, $zero, 1
	.globl	reserved_at
reserved_at:
	.word	0xffffffff
	nop
trap_case:
	nop
	addiu	$t1, $zero, 1
	.globl	trap_at
trap_at:
	teq	$t1, $t1
	nop
overflow_case:
	lui	$t1, 0x7fff
	ori	$t1, $t1, 0xffff
	.globl	overflow_at
overflow_at:
	add	$t2, $t1, $t1
	nop
unaligned_load_case:
	lui	$t1, 0x8007
	ori	$t1, $t1, 2
	.globl	unaligned_load_at
unaligned_load_at:
	lw	$t2, 0($t1)
	nop
unaligned_store_case:
	lui	$t1, 0x8007
	ori	$t1, $t1, 1
	.globl	unaligned_store_at
unaligned_store_at:
	sh	$t2, 0($t1)
	nop
kseg2_load_case:			/* kseg2: nothing there */
	lui	$t1, 0xc000
	addiu	$t2, $zero, 1
	.globl	kseg2_load_at
kseg2_load_at:
	lw	$t2, 16($t1)
	nop
delay_slot_case:
	nop
	b	1f
	.globl	delay_slot_at
delay_slot_at:
	break
1:	b	.
	nop
coprocessor_case:			/* no CU1 in Status */
	nop
	addiu	$t1, $zero, 1
	.globl	coprocessor_at
coprocessor_at:
	.word	0x440a0000		/* mfc1 $t2, $f0 */
	nop
unaligned_fetch_case:
	lui	$t1, %hi(unaligned_fetch_at)
	addiu	$t1, $t1, %lo(unaligned_fetch_at)
	jr	$t1
	nop
	.globl	unaligned_fetch_at
	.set	unaligned_fetch_at, unaligned_fetch_case + 2
