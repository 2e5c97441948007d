/* Memory layout */
MEMORY
{
  FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 512K
  RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 128K
}
ENTRY(Reset_Handler)
SECTIONS
{
  .text : { KEEP(*(.isr_vector)) *(.text*) } > FLASH
  _estack = ORIGIN(RAM) + LENGTH(RAM);
  /DISCARD/ : { *(.comment) }
}
