; Print a message on Linux x86-64
section .data
    msg db "Hello, world", 10
    len equ $ - msg

section .text
    global _start
_start:
    mov rax, 1          ; write
    mov rdi, 1
    lea rsi, [rel msg]
    mov rdx, len
    syscall
    mov eax, 60
    xor edi, edi
    syscall
