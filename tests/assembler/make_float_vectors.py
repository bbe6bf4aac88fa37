#!/usr/bin/env python3
"""Writes data/float_vectors.txt: float literals and their exact encodings in
the assembler's eight binary formats, computed with exact rationals
(fractions.Fraction), plus packed BCD and the literal errors. The output is
committed; run from anywhere.

Line format (tab-separated):
  enc   <size> <literal> <bytes, lowest first, hex>
  err   <size> <literal> <message>
"""
import os
import random
import sys
from fractions import Fraction

# Exponent clamps of the literal reader (decimal "e", binary "p").
BINARY_LIMIT = 1 << 23

# size, fraction bits, explicit integer bit, exponent bits
FORMATS = [(1, 3, 0, 4), (2, 10, 0, 5), (4, 23, 0, 8), (8, 52, 0, 11),
           (10, 63, 1, 15), (16, 112, 0, 15), (32, 236, 0, 19), (64, 488, 0, 23)]


def fmt(size):
    return next(f for f in FORMATS if f[0] == size)


def pattern_bytes(size, pattern):
    return "".join(format((pattern >> (8 * i)) & 0xFF, "02x") for i in range(size))


def encode(value, size, negative=False):
    """Round the non-negative rational value to nearest, ties to even."""
    _, frac, explicit, ebits = fmt(size)
    bias = (1 << (ebits - 1)) - 1
    p = frac + 1
    shift = frac + explicit
    sign = (1 << (8 * size - 1)) if negative else 0
    inf = sign | (((1 << ebits) - 1) << shift) | ((1 << frac) if explicit else 0)
    if value == 0:
        return pattern_bytes(size, sign)
    e = value.numerator.bit_length() - value.denominator.bit_length()
    if Fraction(2) ** e > value:
        e -= 1
    if e > bias:
        return pattern_bytes(size, inf)
    exp = max(e, 1 - bias)
    scaled = value * Fraction(2) ** (p - 1 - exp)
    q = scaled.numerator // scaled.denominator
    rem = scaled - q
    if rem > Fraction(1, 2) or (rem == Fraction(1, 2) and q & 1):
        q += 1
    if q.bit_length() > p:
        q >>= 1
        exp += 1
    if q.bit_length() == p:
        if exp > bias:
            return pattern_bytes(size, inf)
        mant = q if explicit else q - (1 << (p - 1))
        return pattern_bytes(size, sign | ((exp + bias) << shift) | mant)
    return pattern_bytes(size, sign | q)


def special(size, kind, negative=False):
    _, frac, explicit, ebits = fmt(size)
    shift = frac + explicit
    pat = (((1 << ebits) - 1) << shift) | ((1 << frac) if explicit else 0)
    if kind == "q":
        pat |= 1 << (frac - 1)
    if kind == "s":
        pat |= 1
    if negative:
        pat |= 1 << (8 * size - 1)
    return pattern_bytes(size, pat)


def decimal_text(value):
    """Exact decimal text of a dyadic rational, or None when it is long."""
    num, den = value.numerator, value.denominator
    k = den.bit_length() - 1
    assert den == 1 << k
    if k > 280 or num.bit_length() > 700:
        return None
    digits = str(num * 5 ** k)
    if len(digits.strip("0")) > 200:
        return None
    if k == 0:
        return digits
    digits = digits.rjust(k + 1, "0")
    return digits[:-k] + "." + digits[-k:]


def hex_text(value):
    """0x<odd mantissa>p<exponent>: short even for huge or tiny values."""
    num, den = value.numerator, value.denominator
    exp = -(den.bit_length() - 1)
    if num == 0:
        return "0x0"
    zeros = (num & -num).bit_length() - 1
    num >>= zeros
    exp += zeros
    return "0x" + format(num, "x") + "p" + str(exp)


def main():
    sys.set_int_max_str_digits(0)
    rng = random.Random(124)
    lines = []

    def add(size, text, value, negative=False):
        lines.append(f"enc\t{size}\t{text}\t{encode(value, size, negative)}")

    def add_hex(size, value):
        text = hex_text(value)
        mant, _, exp = text[2:].partition("p")
        exp = max(-BINARY_LIMIT, min(BINARY_LIMIT, int(exp or "0")))
        add(size, text, Fraction(int(mant, 16)) * Fraction(2) ** exp)

    sizes = [f[0] for f in FORMATS]
    for size in sizes:
        _, frac, explicit, ebits = fmt(size)
        bias = (1 << (ebits - 1)) - 1
        p = frac + 1
        ulp_min = Fraction(1, 2 ** (bias - 1 + frac))   # smallest subnormal
        max_finite = (2 - Fraction(1, 2 ** frac)) * Fraction(2) ** bias
        # Named forms.
        lines.append(f"enc\t{size}\tInf\t{special(size, 'i')}")
        lines.append(f"enc\t{size}\t-Inf\t{special(size, 'i', True)}")
        lines.append(f"enc\t{size}\tNaN\t{special(size, 'q')}")
        lines.append(f"enc\t{size}\tQNaN\t{special(size, 'q')}")
        lines.append(f"enc\t{size}\t-SNaN\t{special(size, 's', True)}")
        # Small exact values and classic decimals.
        for text in ["0", "-0", "1", "-2", "1.5", "0.1", "0.375", "3.14159", "100", " +7.25",
                     "1e3", "2.5E-3", "123456789012345678901234567890", "0.0000001",
                     "1.", ".5", "0d12.5", "0T0.75"]:
            neg = text.strip().startswith("-")
            body = text.strip().lstrip("+-")
            if body[:2] in ("0d", "0T"):
                body = body[2:]
            add(size, text, Fraction(body if not body.endswith(".") else body[:-1]), neg)
        # Boundaries: max finite, the tie above it, smallest normal and subnormals.
        half_ulp_top = Fraction(2) ** (bias - frac - 1)
        for v in [max_finite, max_finite + half_ulp_top, max_finite + half_ulp_top / 2,
                  Fraction(2) ** (1 - bias), ulp_min, ulp_min / 2, ulp_min * 3 / 2,
                  ulp_min / 2 + ulp_min / 1024, Fraction(2) ** (1 - bias) - ulp_min / 2]:
            add_hex(size, v)
            d = decimal_text(v)
            if d is not None:
                add(size, d, v)
        # Ties between neighbours in the normal range: even stays, odd rounds up.
        for _ in range(12):
            exp = rng.randint(max(1 - bias, -60), min(bias, 60))
            m = rng.getrandbits(frac) | (1 << frac)
            v = (Fraction(m) + Fraction(1, 2)) * Fraction(2) ** (exp - frac)
            add_hex(size, v)
            d = decimal_text(v)
            if d is not None:
                add(size, d, v)
        # Random decimal literals around the whole range.
        dec_range = int(bias * 0.30103) + 2
        for _ in range(40):
            digits = str(rng.getrandbits(rng.choice([4, 20, 60, 100])))
            e10 = rng.randint(-min(dec_range + 20, 4900), min(dec_range + 5, 4900))
            neg = rng.random() < 0.3
            text = ("-" if neg else "") + digits[0] + "." + digits[1:] + "e" + str(e10)
            value = Fraction(int(digits)) * Fraction(10) ** (e10 - len(digits) + 1)
            add(size, text, value, neg)
        # Octal, binary, and the one-character prefixes.
        for _ in range(6):
            m = rng.getrandbits(rng.choice([3, 30, 90]))
            add(size, "0o" + format(m, "o") + ".4", Fraction(m) + Fraction(1, 2))
            add(size, "%" + format(m, "b") + ".01p3", (Fraction(m) + Fraction(1, 4)) * 8)
            add(size, "$" + format(m, "X") + "p-20", Fraction(m, 2 ** 20))
            add(size, "&" + format(m, "o"), Fraction(m))
            add(size, "0y" + format(m, "b"), Fraction(m))
            add(size, "0Q" + format(m, "o"), Fraction(m))
            add(size, "0H" + format(m, "x") + ".8", Fraction(m) + Fraction(1, 2))
        # Exponents beyond the limits are clamped (decimal 5000, binary 2^23).
        add(size, "1e99999", Fraction(10) ** 5000)
        add(size, "1e-99999", Fraction(1, 10 ** 5000))
        add(size, "0x1p99999", Fraction(2) ** 99999)
        # 2^(2^23) is beyond every format (and too big to compute quickly).
        lines.append(f"enc\t{size}\t0x1p99999999\t{special(size, 'i')}")
        lines.append(f"enc\t{size}\t-0x1p-99999999\t{encode(Fraction(0), size, True)}")
        # More than 208 significant digits: later ones are ignored.
        long_digits = "9" * 208 + "9" * 40
        add(size, long_digits, Fraction(int("9" * 208)) * Fraction(10) ** 40)
        add(size, "0.000" + long_digits, Fraction(int("9" * 208), 10 ** (3 + 208)))
    # Packed BCD.
    for text, digits, neg in [("0p1234", "1234", False), ("-0p99", "99", True),
                              ("0p" + "1234567890" * 2, ("1234567890" * 2)[-18:], False),
                              ("0p", "", False)]:
        b = [0] * 10
        for i, ch in enumerate(reversed(digits)):
            b[i // 2] |= int(ch) << (4 * (i % 2))
        b[9] = 0x80 if neg else 0
        lines.append(f"enc\t10\t{text}\t" + "".join(format(x, "02x") for x in b))
    # Errors.
    errors = [(4, "1.2.3", "Too many periods in floating-point constant"),
              (4, "0x1.2.3", "Too many periods in floating-point constant"),
              (4, "12x", "Invalid character in floating-point constant 12x: 'x'"),
              (8, "0b102", "Invalid character in floating-point constant 0b102: '2'"),
              (8, "0o78", "Invalid character in floating-point constant 0o78: '8'"),
              (4, "1e5z", "Invalid character in floating-point constant 1e5z: 'z'"),
              (4, "0x1pz", "Invalid character in floating-point constant 0x1pz: 'z'"),
              (4, "inf", "Invalid character in floating-point constant inf: 'i'"),
              (8, "0p1234", "Packed BCD requires an 80-bit format"),
              (10, "0p12a4", "Invalid character in packed BCD constant 0p12a4: 'a'")]
    for size, text, message in errors:
        lines.append(f"err\t{size}\t{text}\t{message}")
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "float_vectors.txt")
    with open(out, "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
