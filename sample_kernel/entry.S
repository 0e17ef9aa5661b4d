/* Kernel entry: keep the entry state before anything changes it, then take our own stack.
   Only k0 and k1 are used until everything reported is saved. */
	.section .text.entry, "ax"
	.set noreorder
	.set noat
	.globl kernel_entry
kernel_entry:
	lui	$k0, %hi(sample_kernel_entry_state)
	addiu	$k0, $k0, %lo(sample_kernel_entry_state)
	sw	$a0, 0($k0)
	sw	$a1, 4($k0)
	sw	$a2, 8($k0)
	sw	$a3, 12($k0)
	sw	$sp, 16($k0)
	mfc0	$k1, $12		/* Status */
	sw	$k1, 20($k0)
	mfc0	$k1, $16		/* Config */
	sw	$k1, 24($k0)
	mfc0	$k1, $13		/* Cause */
	sw	$k1, 28($k0)
	mfc0	$k1, $11		/* Compare */
	sw	$k1, 32($k0)
	mfc0	$k1, $18		/* WatchLo */
	sw	$k1, 36($k0)
	mfc0	$k1, $19		/* WatchHi */
	sw	$k1, 40($k0)
	lui	$sp, %hi(sample_kernel_stack_top)
	addiu	$sp, $sp, %lo(sample_kernel_stack_top)
	j	sample_kernel_main
	nop
