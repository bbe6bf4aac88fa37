f: push rbp
vaddps zmm1{k1}{z}, zmm2, [rax]{1to16}
mov rax, [rel f]
.if(1){nop} else {int3}
.section(".text", 0x20){ret}
.struct(p){x dword
y byte(2)}
