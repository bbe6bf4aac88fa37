.macro(m)(a, ...) {
!local l
l: db a ###, __VA_ARGS__
dstr #a
}
m 1, 2
.define(d)(x) x*2
x = d(3)
!repeat(2){ db __counter__ }
