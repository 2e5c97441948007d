# Exit with status 42 (x86-64 Linux)
    .globl _start
    .text
_start:
    movq $60, %rax      # syscall: exit
    movq $42, %rdi
    syscall
msg:
    .ascii "hello\n"
