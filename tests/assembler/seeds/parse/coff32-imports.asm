ð.library("KERNEL32.dll"){
ExitProcess = "ExitProcess"
Sleep = "Sleep"
}
.section(".text", 0x60000020, 16){
start: push 0
call [Sleep]
call [ExitProcess]
.directoryentry(2){
dd start
}
}
.public(start = "_start")
