#!/usr/bin/env python3
"""Writes data/int1024_vectors.txt: expected results of the 1024-bit integer
operations, computed with Python's own big integers (an oracle independent of
our C++). Run from anywhere; the output is committed.

Line format (tab-separated): operation, operands, results. Integers are
written as signed hexadecimal numbers in the 1024-bit range; counts and flags in decimal; texts as they are (no tabs).
"""
import os
import random

BITS = 1024
MOD = 1 << BITS


def wrap(v):
    """Signed value of the 1024-bit pattern of v."""
    v %= MOD
    return v - MOD if v >> (BITS - 1) else v


def hx(v):
    v = wrap(v)
    return ("-" if v < 0 else "") + format(abs(v), "x")


def unsigned(v):
    return v % MOD


def divmod_designed(a, b):
    """Division truncated toward zero with the designed remainder rule."""
    ma, mb = unsigned(-a) if a < 0 else a, unsigned(-b) if b < 0 else b
    negative = (a < 0) != (b < 0)
    if mb > ma:
        return 0, a
    if mb == ma:
        return (-1 if negative else 1), 0
    q, r = ma // mb, ma % mb
    return wrap(-q if negative else q), r


def shift_left(a, n):
    if n < 1:
        return a
    if n >= BITS:
        return 0
    return wrap(a << n)


def shift_right(a, n):
    if n < 1:
        return a
    if n >= BITS:
        return 0
    return a >> n  # Python's >> is arithmetic on negative numbers


def fits(a, n):
    if n >= BITS:
        return True
    return -(1 << n) <= a <= (1 << n) - 1


def main():
    rng = random.Random(1024)
    edges = [0, 1, -1, 2, -2, 3, 7, -7, 10, -10, 255, 256, (1 << 31), -(1 << 31),
             (1 << 32) - 1, 1 << 32, -(1 << 32), -(1 << 32) - 1, (1 << 63), -(1 << 63),
             (1 << 64) - 1, 1 << 64, -(1 << 64), -(1 << 64) - 1, 1 << 40,
             -(1 << 1023), (1 << 1023) - 1, -((1 << 1023) - 1), 1 << 512, -(1 << 511)]
    randoms = []
    for _ in range(40):
        bits = rng.choice([1, 5, 31, 32, 33, 63, 64, 65, 100, 200, 500, 700, 1000, 1022, 1023])
        v = rng.getrandbits(bits)
        if rng.random() < 0.5:
            v = -v
        randoms.append(wrap(v))
    values = edges + randoms
    lines = []
    core = [0, 1, -1, 7, -7, 2, (1 << 32) - 1, -(1 << 64), -(1 << 1023), (1 << 1023) - 1]
    pairs = [(a, b) for a in core for b in edges] + \
        [(rng.choice(values), rng.choice(values)) for _ in range(120)]
    for a, b in pairs:
        lines.append(f"add\t{hx(a)}\t{hx(b)}\t{hx(wrap(a + b))}")
        lines.append(f"sub\t{hx(a)}\t{hx(b)}\t{hx(wrap(a - b))}")
        lines.append(f"mul\t{hx(a)}\t{hx(b)}\t{hx(wrap(a * b))}")
        lines.append(f"cmp\t{hx(a)}\t{hx(b)}\t{(a > b) - (a < b)}")
        ua, ub = unsigned(a), unsigned(b)
        lines.append(f"cmpu\t{hx(a)}\t{hx(b)}\t{(ua > ub) - (ua < ub)}")
        if b != 0:
            q, r = divmod_designed(a, b)
            lines.append(f"divmod\t{hx(a)}\t{hx(b)}\t{hx(q)}\t{hx(r)}")
        lines.append(f"and\t{hx(a)}\t{hx(b)}\t{hx(a & b)}")
        lines.append(f"or\t{hx(a)}\t{hx(b)}\t{hx(a | b)}")
        lines.append(f"xor\t{hx(a)}\t{hx(b)}\t{hx(a ^ b)}")
    counts = [-1, 0, 1, 33, 64, 511, 1023, 1024, 5000]
    for a in values:
        lines.append(f"neg\t{hx(a)}\t{hx(wrap(-a))}")
        lines.append(f"not\t{hx(a)}\t{hx(~a)}")
        lines.append(f"dec\t{hx(a)}\t{a}")
        for n in counts:
            lines.append(f"shl\t{hx(a)}\t{n}\t{hx(shift_left(a, n))}")
            lines.append(f"shr\t{hx(a)}\t{n}\t{hx(shift_right(a, n))}")
        for n in [0, 8, 16, 31, 32, 40, 63, 64, 80, 128, 256, 512, 1023]:
            lines.append(f"fits\t{hx(a)}\t{n}\t{int(fits(a, n))}")
    # Parsing in every base, with signs, blanks and the stop at a non-digit.
    def to_base(v, base):
        digits = "0123456789abcdef"
        if v == 0:
            return "0"
        out = ""
        while v:
            out = digits[v % base] + out
            v //= base
        return out
    prefixes = {2: ["0b", "0B", "0y", "0Y"], 8: ["0o", "0O", "0q", "0Q"],
                10: ["", "0d", "0D", "0t", "0T"], 16: ["0x", "0X", "0h", "0H"]}
    for v in values:
        for base, pres in prefixes.items():
            pre = rng.choice(pres)
            digits = to_base(abs(v), base)
            if base == 16 and rng.random() < 0.5:
                digits = digits.upper()
            sign = "-" if v < 0 else rng.choice(["", "+"])
            blanks = rng.choice(["", " ", "  ", "\x01 "])
            tail = rng.choice(["", "z", "_1", " 5", "g"])
            text = blanks + sign + pre + digits + tail
            lines.append(f"parse\t{text}\t{hx(wrap(v))}")
    for text, value in [(" -0x1F", -31), ("12ab", 12), ("0b102", 2), ("", 0), ("-", 0),
                        ("0", 0), ("0x", 0), ("09", 9), ("0q778", 63), ("+0h10", 16),
                        ("1" * 400, wrap(int("1" * 400))), ("0x" + "f" * 300, wrap(int("f" * 300, 16)))]:
        lines.append(f"parse\t{text}\t{hx(value)}")
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "int1024_vectors.txt")
    with open(out, "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
