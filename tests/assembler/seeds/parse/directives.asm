.library("k.dll"){
f = "F"
}
.export(f = "g")
x equ 1 ? 2 : 3
y = __strcopy__("abc", 2, 1) + __string__(1.5)
dt 1.5, 1234p
dwstr "w\x0041"
.script{ a = /}/ }
