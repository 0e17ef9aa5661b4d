/* "OK" through the port as the loader drives it, then the accesses it must never make:
   a byte write to THR and a read of offset 0. */
	.text
	.set noreorder
	.globl start
start:
	li	$s0, 0xB8020000
	li	$a0, 'O'
	bal	putc
	nop
	li	$a0, 'K'
	bal	putc
	nop
	.globl	byte_write
byte_write:
	sb	$a0, 0($s0)
	lw	$t0, 0($s0)
	.globl	halt_here
halt_here:
	b	halt_here
	nop

putc:	lw	$t0, 0x14($s0)
	andi	$t0, $t0, 0x20
	beqz	$t0, putc
	nop
	sw	$a0, 0($s0)
1:	lw	$t0, 0x14($s0)
	andi	$t0, $t0, 0x20
	beqz	$t0, 1b
	nop
	jr	$ra
	nop
