.external(ext)
.library("k.dll") {
f = "F"
}
mov ax, seg16 ext
call f
