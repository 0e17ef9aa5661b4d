/*
 * Entry from the boot firmware. No stack exists yet: registers only, and nothing here may
 * depend on where the image was placed until the jump to boot_main. a0-a3 are the
 * firmware's boot arguments and are never touched; t0-t9 are scratch.
 */
	.section .text.startup, "ax"
	.set	noreorder
	.set	noat
	.globl	startup
	.type	startup, @function
	.ent	startup
startup:
	/* Processor state: watchpoint off, software interrupts and IV/WP cleared. */
	mtc0	$zero, $18		/* WatchLo */
	mtc0	$zero, $19		/* WatchHi */
	mtc0	$zero, $13		/* Cause */

	/* Status: CU0 on; kernel mode, ERL, EXL and IE off; BEV and IM as they were. */
	mfc0	$t0, $12
	lui	$t1, 0x1000
	or	$t0, $t0, $t1
	li	$t1, ~0x1f
	and	$t0, $t0, $t1
	mtc0	$t0, $12
	ehb				/* sll $0, $0, 3: a no-operation before release 2 */

	/* Config: kseg0 cacheable, noncoherent, write-back. */
	mfc0	$t0, $16
	li	$t1, ~0x7
	and	$t0, $t0, $t1
	ori	$t0, $t0, 3
	mtc0	$t0, $16
	nop

	mtc0	$zero, $9		/* Count */
	mtc0	$zero, $11		/* Compare */
	ehb

	/* Where are we? ra gets the running address of here; t2 its link address. */
	la	$t2, here
	bal	here
	nop
here:
	subu	$t3, $ra, $t2		/* displacement */
	beqz	$t3, clear_globals
	nop

	/*
	 * Move the image (up to loader_globals) to its link address, one word at a time,
	 * ascending. The test "next destination below the bound" is made on the current
	 * destination against bound - 4, so the store can sit in the branch's delay slot.
	 */
	la	$t4, loader_link_address
	addu	$t5, $t4, $t3
	la	$t6, loader_globals
	addiu	$t6, $t6, -4
copy_word:
	lw	$t7, 0($t5)
	addiu	$t5, $t5, 4
	sltu	$t8, $t4, $t6
	addiu	$t4, $t4, 4
	bnez	$t8, copy_word
	sw	$t7, -4($t4)

	/* Push the copy out of the data cache and drop stale lines from the instruction cache. */
	li	$t7, ~31
	la	$t4, loader_link_address
	and	$t4, $t4, $t7
	la	$t6, loader_globals
	and	$t6, $t6, $t7
	beq	$t4, $t6, lines_done
	nop
cache_line:
	cache	0x15, 0($t4)		/* data: Hit Writeback Invalidate */
	cache	0x10, 0($t4)		/* instruction: Hit Invalidate */
	addiu	$t4, $t4, 32
	bne	$t4, $t6, cache_line
	nop
lines_done:
	sync

clear_globals:
	la	$t4, loader_globals
	la	$t6, loader_globals_end
clear_word:
	sw	$zero, 0($t4)
	addiu	$t4, $t4, 4
	bne	$t4, $t6, clear_word
	nop

	la	$sp, loader_first_sp
	la	$t0, boot_main
	jr	$t0
	nop
	.end	startup
	.size	startup, . - startup
