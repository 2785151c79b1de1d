# The stand-in driver image's entry: it returns at once. The image exists
# for its version resource; the simulated driver does the driver's work.
	.text
	.globl DriverEntry
DriverEntry:
	xorl %eax, %eax
	ret
