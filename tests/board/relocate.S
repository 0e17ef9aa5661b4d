/* A stand-in for a loader's road through the board: from wherever it was placed, move to
   its link address and make the copy visible, then put the kernel it carries at 0x80060000,
   make that visible and jump to it with a0..a3 untouched. Linked at 0x81800000. */
	.text
	.set noreorder
	.set noat
	.globl start
start:
	bal	here
	nop
here:
	la	$t0, here
	subu	$t1, $ra, $t0		/* displacement */
	beqz	$t1, linked
	la	$t2, start		/* destination */
	la	$t3, bound
	addu	$t4, $t2, $t1		/* source */
1:	lw	$t5, 0($t4)
	sw	$t5, 0($t2)
	addiu	$t2, $t2, 4
	bne	$t2, $t3, 1b
	addiu	$t4, $t4, 4
	la	$t2, start
2:	cache	0x15, 0($t2)
	cache	0x10, 0($t2)
	addiu	$t2, $t2, 32
	bne	$t2, $t3, 2b
	nop
	sync
linked:
	la	$t0, at_link
	jr	$t0
	nop
	.globl	at_link
at_link:
	la	$t2, kernel_blob
	la	$t3, kernel_blob_end
	li	$t4, 0x80060000
3:	lbu	$t5, 0($t2)
	.globl	kernel_store
kernel_store:
	sb	$t5, 0($t4)
	addiu	$t2, $t2, 1
	bne	$t2, $t3, 3b
	addiu	$t4, $t4, 1
	li	$t2, 0x80060000
4:	cache	0x15, 0($t2)
	cache	0x10, 0($t2)
	addiu	$t2, $t2, 32
	sltu	$t5, $t2, $t4
	bnez	$t5, 4b
	nop
	li	$t0, 0x80060000
	jr	$t0
	nop
	.balign	4
	.globl	kernel_blob
kernel_blob:
	.incbin	"sample_kernel.bin"
kernel_blob_end:
	.balign	32
	.globl	bound
bound:
