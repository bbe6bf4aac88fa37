#!/usr/bin/env python3
"""Independent model of the pattern generator's random steps.

Usage: pattern_random.py TICK CHANNEL COUNT
Prints the seed, then COUNT generator outputs, one decimal per line.
"""
import sys

M = 0xFFFFFFFF


def seed(tick, channel):
    # Twice the channel: the multiplier is even, so channel and channel+1
    # would otherwise share a seed once the low bit is set.
    return ((tick * 1277842276 + 2 * channel) & M) | 1


def generator(s):
    x, y, z, w = s ^ 0xC8A2D216, s ^ 0xB46F23C7, s ^ 0xA54C2364, s ^ 0x8C1CA70C
    lcg, a, b, carry = s ^ 0x72C1A602, s ^ 0xA182F231, s ^ 0x80D3C173, 0
    while True:
        t = (x ^ (x << 11)) & M
        x, y, z = y, z, w
        w = (w ^ (w >> 19) ^ t ^ (t >> 8)) & M
        lcg = (lcg * 1664525 + 1013904223) & M
        total = (a + b + carry) & M
        a = b
        carry = total >> 31
        b = total & 0x7FFFFFFF
        yield (lcg + w + 2 * a) & M


def main():
    tick, channel, count = (int(v) for v in sys.argv[1:4])
    s = seed(tick, channel)
    print(s)
    g = generator(s)
    for _ in range(count):
        print(next(g))


if __name__ == "__main__":
    main()
