ñ.library("KERNEL32.dll"){
ExitProcess = "ExitProcess"
}
.section(".text", 0x60000020, 16){
start: call [rel ExitProcess]
mov rax, [rel ExitProcess]
}
