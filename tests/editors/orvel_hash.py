#!/usr/bin/env python3
"""Reference values of the highlighter's keyword hash, computed from its
description (key as UTF-16 LE bytes, 32-bit words, 64-bit products)."""
M = 0xFFFFFFFF
A, B = 0x5052ACDB, 0x57559429


def orvel_hash(s):
    b = s.encode('utf-16-le')
    n = len(b)
    h0, h1, p = n, (n + 0x5052ACDC) & M, 0

    def w(i):
        return int.from_bytes(b[i:i + 4], 'little')
    while n - p >= 8:
        x = A * w(p); h0 ^= x & M; h1 ^= x >> 32
        y = B * w(p + 4); h1 ^= y & M; h0 ^= y >> 32
        p += 8
    if n - p >= 4:
        x = A * w(p); h0 ^= x & M; h1 ^= x >> 32
        p += 4
    if n - p >= 1:
        v = 0
        if n - p >= 2:
            v = b[p] | b[p + 1] << 8
            p += 2
        if n - p >= 1:
            v += b[p] << 16
        y = B * v; h1 ^= y & M; h0 ^= y >> 32
    t = ((h1 + A) & M) ^ h0
    x = A * t; h0 ^= x & M; h1 ^= x >> 32
    return (h0 ^ h1) or M


if __name__ == '__main__':
    for k in ["", "a", "end", "arctan2", "sharedcodebegin", "longword"]:
        print('{u"%s", 0x%08Xu},' % (k, orvel_hash(k)))
