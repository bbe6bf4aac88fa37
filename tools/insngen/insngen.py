#!/usr/bin/env python3
"""Generates the assembler's instruction templates and mnemonic table.

Reads the published x86 opcode table (shared/data/x86-insns.dat) and writes
assembler/InstructionTemplatesGenerated.cpp: one template row per table line
(condition-code families expanded to their 30 names), grouped by mnemonic in
alphabetical order, rows of one mnemonic in table order. The byte-code and
the bit vocabularies are ours; assembler/bytecode.md documents them and lists
what must change together.

Usage: insngen.py --data x86-insns.dat --output InstructionTemplatesGenerated.cpp
"""
import argparse
import re
import sys

# ---------------------------------------------------------------------------
# Operand classes (64-bit sets). Keep in step with assembler/InstructionTables.h.
REG, IMM, RM, MEM, TO, COLON = 0, 1, 2, 3, 4, 5
CDT, GPR, SREG, FPU, MMX, XMM, YMM, ZMM, OPMASK, BND = 7, 8, 9, 10, 11, 12, 13, 14, 15, 16
LOW16 = 23
SIZE_BIT = {8: 32, 16: 33, 32: 34, 64: 35, 80: 36, 128: 37, 256: 38, 512: 39}
FAR, NEAR, SHORT = 40, 41, 42


def bits(*numbers):
    value = 0
    for n in numbers:
        value |= 1 << n
    return value


def sized(base, size):
    return base | (1 << SIZE_BIT[size]) if size else base


GPR_REG = bits(REG, RM, GPR)

# Register-like operand words: name -> class set (low-16 bit added later for
# vector operands of non-EVEX rows).
OPERAND_WORDS = {
    "reg": GPR_REG,
    "reg_sreg": sized(bits(REG, SREG), 16),
    "reg_es": sized(bits(REG, SREG, 17, 19), 16), "reg_cs": sized(bits(REG, SREG, 18, 19), 16),
    "reg_ss": sized(bits(REG, SREG, 17, 20), 16), "reg_ds": sized(bits(REG, SREG, 18, 20), 16),
    "reg_fs": sized(bits(REG, SREG, 17, 21), 16), "reg_gs": sized(bits(REG, SREG, 18, 21), 16),
    "reg_creg": sized(bits(REG, CDT, 18), 32), "reg_dreg": sized(bits(REG, CDT, 19), 32),
    "reg_treg": sized(bits(REG, CDT, 20), 32),
    "fpureg": bits(REG, FPU), "fpu0": bits(REG, FPU, 18),
    # The r/m words without a size take their size from the row's default
    # size flag (SQ, SO, ...), so they carry none.
    "mmxreg": sized(bits(REG, RM, MMX), 64), "mmxrm": bits(RM, MMX),
    "mmxrm64": sized(bits(RM, MMX), 64),
    "xmmreg": sized(bits(REG, RM, XMM), 128), "xmm0": sized(bits(REG, RM, XMM, 18), 128),
    "xmmrm": bits(RM, XMM),
    "ymmreg": sized(bits(REG, RM, YMM), 256), "ymmrm": bits(RM, YMM),
    "zmmreg": sized(bits(REG, RM, ZMM), 512), "zmmrm": bits(RM, ZMM),
    "kreg": bits(REG, RM, OPMASK),
    "bndreg": bits(REG, RM, BND),
    "mem": bits(RM, MEM), "mem_offs": bits(RM, MEM, 18),
    "imm": bits(IMM), "unity": bits(IMM, 17),
    "sbyteword": bits(IMM, 18), "sbytedword": bits(IMM, 19),
    "sdword": bits(IMM, 20), "udword": bits(IMM, 21),
}
for n in (8, 16, 32, 64):
    OPERAND_WORDS[f"reg{n}"] = sized(GPR_REG, n)
    OPERAND_WORDS[f"rm{n}"] = sized(bits(RM, GPR), n)
    OPERAND_WORDS[f"imm{n}"] = sized(bits(IMM), n)
    OPERAND_WORDS[f"krm{n}"] = sized(bits(RM, OPMASK), n)
OPERAND_WORDS["reg32na"] = sized(bits(REG, RM, GPR, 22), 32)
for size, name in ((8, "al"), (16, "ax"), (32, "eax"), (64, "rax")):
    OPERAND_WORDS["reg_" + name] = sized(bits(REG, RM, GPR, 18), size)
for size, name in ((8, "cl"), (16, "cx"), (32, "ecx"), (64, "rcx")):
    OPERAND_WORDS["reg_" + name] = sized(bits(REG, RM, GPR, 19, 22), size)
for size, name in ((16, "dx"), (32, "edx"), (64, "rdx")):
    OPERAND_WORDS["reg_" + name] = sized(bits(REG, RM, GPR, 20, 22), size)
for size in (8, 16, 32, 64, 80, 128, 256, 512):
    OPERAND_WORDS[f"mem{size}"] = sized(bits(RM, MEM), size)
for size in (8, 16, 32, 64, 128):
    OPERAND_WORDS[f"xmmrm{size}"] = sized(bits(RM, XMM), size)
OPERAND_WORDS["ymmrm256"] = sized(bits(RM, YMM), 256)
OPERAND_WORDS["zmmrm512"] = sized(bits(RM, ZMM), 512)
for size in (16, 32, 64):
    OPERAND_WORDS[f"sbyteword{size}"] = sized(bits(IMM, 18), size)
    OPERAND_WORDS[f"sbytedword{size}"] = sized(bits(IMM, 19), size)
for letter, subclass in (("x", 20), ("y", 21), ("z", 22)):
    for size in (32, 64):
        OPERAND_WORDS[f"{letter}mem{size}"] = sized(bits(RM, MEM, subclass), size)

OPERAND_MODIFIERS = {"far": bits(FAR), "near": bits(NEAR), "short": bits(SHORT), "to": bits(TO)}
# Decorators a template operand allows.
DECORATORS = {"mask": 0xF, "z": 0x10, "b32": 0x20 | 0x100, "b64": 0x20 | 0x200, "er": 0x40 | 0x80,
              "sae": 0x80}

# ---------------------------------------------------------------------------
# Template flags (128-bit). Keep in step with InstructionTables.h.
FLAG_BITS = {
    "SM": 0, "SM2": 1, "SB": 2, "SW": 3, "SD": 4, "SQ": 5, "SO": 6, "SY": 7, "SZ": 8, "SIZE": 9,
    "SX": 10, "OPT": 16, "LOCK": 35, "NOLONG": 36, "LONG": 37, "BND": 40, "NOHLE": 42,
    # Instruction-set families and vendors: tags the assembler does not test.
    "FPU": 32, "MMX": 33, "3DNOW": 34, "PRIV": 38, "PROT": 39, "SMM": 41, "UNDOC": 43,
    "OBSOLETE": 44, "AMD": 46, "CYRIX": 47, "SSE": 48, "SSE2": 49, "SSE3": 50,
    "SSSE3": 51, "SSE41": 52, "SSE42": 53, "SSE4A": 54, "AVX": 55, "AVX2": 56, "FMA": 57,
    "SSE5": 58, "BMI1": 59, "BMI2": 60, "TBM": 61, "SHA": 62, "MPX": 63, "AVX512": 64,
    "AVX512CD": 65, "AVX512ER": 66, "AVX512PF": 67, "AVX512BW": 68, "AVX512DQ": 69,
    "AVX512IFMA": 70, "AVX512VL": 71, "AVX512VBMI": 72, "VMX": 73, "RTM": 74, "HLE": 75,
    "INVPCID": 93, "PREFETCHWT1": 126, "MIB": 127,
    # CPU levels.
    "8086": 96, "186": 97, "286": 98, "386": 99, "486": 100, "PENT": 101, "P6": 102,
    "KATMAI": 103, "WILLAMETTE": 104, "PRESCOTT": 105, "X64": 106, "X86_64": 106,
    "NEHALEM": 107, "WESTMERE": 108, "SANDYBRIDGE": 109, "FUTURE": 110, "IA64": 111,
}
# Words that only concern a disassembler.
IGNORED_FLAGS = {"ND"}
AR_FLAGS = {"AR0": 1, "AR1": 2, "AR2": 3, "AR3": 4, "AR4": 5}  # number in bits 11 to 15
FLAG_VEX, FLAG_EVEX = 94, 95

# ---------------------------------------------------------------------------
# Byte-code (octal). Keep in step with assembler/bytecode.md.
LITERAL = 0o1            # 1 to 4 literal bytes follow
PLUS_REG = 0o10          # + operand: one byte + register number
MIB_INDEX = 0o14
IMM_CODES = {"ib": 0o20, "ib,u": 0o24, "iw": 0o30, "iwd": 0o34, "id": 0o40, "iwdq": 0o44,
             "rel8": 0o50, "iq": 0o54, "rel": 0o64, "seg": 0o74, "id,s": 0o254, "ib,s": 0o274}
MODRM_REG = 0o100        # 1ab: r/m from operand a, reg from operand b
MODRM_DIGIT = 0o200      # 2ab: r/m from operand a, constant b
IS4 = 0o174
EVEX_V, EVEX = 0o240, 0o250
VEX_V, VEX = 0o260, 0o270
WORD_CODES = {
    "hlexr": 0o271, "hlenl": 0o272, "hle": 0o273,
    "a16": 0o310, "a32": 0o311, "adf": 0o312, "a64": 0o313, "norexb": 0o314, "norexw": 0o316,
    "o16": 0o320, "o32": 0o321, "odf": 0o322, "o64nw": 0o323, "o64": 0o324, "nohi": 0o325,
    "nof3": 0o326, "norep": 0o331, "f2i": 0o332, "f3i": 0o333, "rex.l": 0o334, "repe": 0o335,
    "mustrep": 0o336, "resb": 0o340, "wait": 0o341, "np": 0o360,
    "jcc8": 0o370, "jmp8": 0o371, "jlen": 0o373,
    "vsibx": 0o374, "vm32x": 0o374, "vm64x": 0o374,
    "vsiby": 0o375, "vm32y": 0o375, "vm64y": 0o375, "vsibz": 0o376,
}
MANDATORY_PREFIX = {"66": 0o361, "f2": 0o332, "f3": 0o333}
TUPLE_TYPES = ["fv", "hv", "fvm", "t1s8", "t1s16", "t1s", "t1f32", "t1f64", "t2", "t4", "t8",
               "hvm", "qvm", "ovm", "m128", "dup"]  # numbered from 1

CONDITIONS = [("O", 0), ("NO", 1), ("B", 2), ("C", 2), ("NAE", 2), ("AE", 3), ("NB", 3),
              ("NC", 3), ("E", 4), ("Z", 4), ("NE", 5), ("NZ", 5), ("BE", 6), ("NA", 6),
              ("A", 7), ("NBE", 7), ("S", 8), ("NS", 9), ("P", 10), ("PE", 10), ("NP", 11),
              ("PO", 11), ("L", 12), ("NGE", 12), ("GE", 13), ("NL", 13), ("LE", 14),
              ("NG", 14), ("G", 15), ("NLE", 15)]

# Rows the table carries that are not instructions of ours.
LEFT_OUT = {("UD2B", "reg,rm16"), ("UD2B", "reg,rm32"), ("UD2B", "reg,rm64")}

# Instructions of 64-bit mode only that the table leaves without LONG:
# outside it their bytes fault (SWAPGS) or are another instruction (9C is
# PUSHFD, 9D POPFD).
LONG_ONLY = {"SWAPGS", "PUSHFQ", "POPFQ"}


# Memory operands the opcode table leaves without a size although the
# instruction reads a fixed width, outside the vector rows below.
MEMORY_SIZE_BY_NAME = {"CMPXCHG8B": 64, "CMPXCHG16B": 128}

SIZE_FLAG_WORDS = {"SB", "SW", "SD", "SQ", "SO", "SY", "SZ", "SIZE"}


class GeneratorError(Exception):
    pass


def operand_words(text):
    return [] if text == "void" else [w.rstrip("*").split("|")[0] for w in text.split(",")]


def implied_memory_size(name, operand_text, flag_text, by_name):
    """The memory size an SSE row's unsized memory operand implies: the one its
    VEX or EVEX twin (V + name) gives the same operand, so that the size word
    written for it (qword for MULSD, oword for PSHUFB) is taken. Returns
    (operand index, size) or None."""
    words = operand_words(operand_text)
    at = [i for i, w in enumerate(words) if w in ("xmmrm", "mem")]
    if not at or not any(w.startswith("xmm") for w in words):
        return None
    flags = set(flag_text.split(","))
    named = [int(f[2]) for f in flags if f in AR_FLAGS]
    if flags & SIZE_FLAG_WORDS and (not named or named[0] == at[0]):
        return None  # the row's default size already covers the operand
    found = {}
    for (_, twin_text, twin_code, _, _, _) in by_name.get("V" + name, []):
        kind = "evex" if "evex." in twin_code else "vex"
        for w in operand_words(twin_text):
            m = re.fullmatch(r"(?:xmmrm|mem)(\d+)", w)
            if m:
                found.setdefault(kind, set()).add(int(m.group(1)))
                break
    # The EVEX rows come first: the VEX row of VCMPSS names a qword where
    # the instruction reads a dword.
    for kind in ("evex", "vex"):
        sizes = found.get(kind, set())
        if len(sizes) == 1:
            return at[0], sizes.pop()
    return None


def parse_operands(text, evex):
    """Returns [(classes, decorators)] for the operand field."""
    if text == "void":
        return []
    operands = []
    for word in text.split(","):
        parts = word.rstrip("*").split(":")
        if len(parts) == 2:  # far immediate seg:offset is two operands
            first, second = parse_operand_word(parts[0]), parse_operand_word(parts[1])
            operands.append((first[0] | bits(COLON), first[1]))
            operands.append(second)
            continue
        classes, decorators = parse_operand_word(parts[0])
        if not evex and classes & (bits(XMM) | bits(YMM) | bits(ZMM)):
            classes |= bits(LOW16)
        operands.append((classes, decorators))
    return operands


def parse_operand_word(word):
    base, *modifiers = word.split("|")
    if base not in OPERAND_WORDS:
        raise GeneratorError(f"unknown operand word {base!r}")
    classes, decorators = OPERAND_WORDS[base], 0
    for m in modifiers:
        if m in OPERAND_MODIFIERS:
            classes |= OPERAND_MODIFIERS[m]
        elif m in DECORATORS:
            decorators |= DECORATORS[m]
        else:
            raise GeneratorError(f"unknown operand modifier {m!r}")
    return classes, decorators


def parse_letters(spec):
    """Operand letters ("rvm", "r+mi", "-i") -> {letter: operand number}."""
    letters = {}
    operand = 0
    glue = False
    for ch in spec:
        if ch == "+":
            glue = True
            operand -= 1
            continue
        if ch != "-":
            if ch in letters:
                raise GeneratorError(f"letter {ch} twice in {spec}")
            letters[ch] = operand
        operand += 1
        glue = False
    if glue:
        raise GeneratorError(f"dangling + in {spec}")
    return letters


def vex_code(token, letters):
    """vex./xop./evex. token -> (code bytes, is_evex)."""
    fields = token.split(".")
    kind = fields[0]
    vvvv = False
    mapping = None
    length = 0
    pp = 0
    w = 2  # W ignored unless given
    for f in fields[1:]:
        if f in ("nds", "ndd", "dds"):
            vvvv = True
        elif f in ("128", "l0", "lz", "lig"):
            length = 0
        elif f in ("256", "l1"):
            length = 4
        elif f == "512":
            length = 8
        elif f == "66":
            pp = 1
        elif f == "f3":
            pp = 2
        elif f == "f2":
            pp = 3
        elif f in ("p0", "p1", "p2", "p3"):
            pp = int(f[1])
        elif f in ("0f", "0f38", "0f3a"):
            mapping = {"0f": 1, "0f38": 2, "0f3a": 3}[f]
        elif re.fullmatch(r"m\d+", f):
            mapping = int(f[1:])
        elif f == "w0":
            w = 0
        elif f == "w1":
            w = 1
        elif f == "wig":
            w = 2
        elif f == "ww":
            w = 3
        else:
            raise GeneratorError(f"unknown field {f!r} in {token}")
    if mapping is None:
        raise GeneratorError(f"no map in {token}")
    if kind == "xop":
        mapping += 64  # the 8F form
    wlp = pp | length | (w << 4)
    if vvvv and "v" not in letters:
        raise GeneratorError(f"{token} names vvvv but the operands have no v")
    if kind == "evex":
        head = EVEX_V + letters["v"] if vvvv else EVEX
        return [head, mapping, wlp], True
    head = VEX_V + letters["v"] if vvvv else VEX
    return [head, mapping, wlp], False


def encode(code_text, letters, condition):
    """The code field -> (byte-code list with a marker for literal bytes, kind)."""
    tokens = code_text.split()
    out = []          # (value, is_literal)
    pending = []      # literal opcode bytes not yet written
    encoding = None   # None, "vex", "evex"
    tuple_type = letters.pop("tuple", 0)
    immediates = []   # letters of immediates already used, in code order
    seen_opcode = False

    def flush():
        while pending:
            chunk = pending[:4]
            del pending[:4]
            out.append((LITERAL + len(chunk) - 1, False))
            out.extend((b, True) for b in chunk)

    def operand(letter, what):
        if letter not in letters:
            raise GeneratorError(f"{what} needs operand {letter!r}")
        return letters[letter]

    for i, t in enumerate(tokens):
        hexbyte = re.fullmatch(r"([0-9a-f]{2})(\+[rc])?", t)
        if hexbyte and not (t in MANDATORY_PREFIX and not seen_opcode and i + 1 < len(tokens)):
            value = int(hexbyte.group(1), 16)
            if hexbyte.group(2) == "+c":
                if condition is None:
                    raise GeneratorError("+c outside a condition family")
                # 70+c is the condition; 71+c its inverse (the jump over a
                # long jump).
                value = value + condition if value & 1 == 0 else (value - 1) + (condition ^ 1)
            if hexbyte.group(2) == "+r":
                flush()
                out.append((PLUS_REG + operand("r", t), False))
                out.append((value, True))
            else:
                pending.append(value)
            seen_opcode = True
            continue
        flush()
        if t in MANDATORY_PREFIX:
            out.append((MANDATORY_PREFIX[t], False))
        elif t.startswith(("vex.", "xop.", "evex.")):
            codes, evex = vex_code(t, letters)
            encoding = "evex" if evex else "vex"
            if evex:
                codes.append(0o300 + tuple_type)
            # The head code, then parameter bytes (written in hexadecimal).
            out.append((codes[0], False))
            out.extend((c, True) for c in codes[1:])
        elif t == "/r":
            if "x" in letters:
                out.append((MIB_INDEX + letters["x"], False))
            out.append((MODRM_REG + 8 * operand("m", t) + operand("r", t), False))
        elif re.fullmatch(r"/[0-7]", t):
            out.append((MODRM_DIGIT + 8 * operand("m", t) + int(t[1]), False))
        elif t == "/is4":
            out.append((IS4 + operand("s", t), False))
        elif t == "seg":
            if not immediates:
                raise GeneratorError("seg before its offset")
            out.append((IMM_CODES[t] + letters[immediates[-1]], False))
        elif t in IMM_CODES:
            letter = "i" if "i" not in immediates else "j"
            immediates.append(letter)
            out.append((IMM_CODES[t] + operand(letter, t), False))
        elif t in WORD_CODES:
            out.append((WORD_CODES[t], False))
        else:
            raise GeneratorError(f"unknown code word {t!r}")
    flush()
    if len(out) > 8:
        raise GeneratorError(f"byte-code longer than 8: {code_text}")
    return out, encoding


def parse_line(line):
    m = re.fullmatch(r"(\S+)\s+(\S+)\s+(\[.*?\]|ignore)\s+(\S+)\s*", line)
    if not m:
        raise GeneratorError(f"cannot read line: {line!r}")
    return m.groups()


def read_rows(path):
    rows = []  # (name, operands text, code text, flags text, condition)
    with open(path, encoding="latin-1") as f:
        for number, raw in enumerate(f, 1):
            line = raw.split(";", 1)[0].strip() if raw.lstrip().startswith(";") else raw.strip()
            if not line:
                continue
            try:
                name, operands, code, flags = parse_line(line)
            except GeneratorError as e:
                raise GeneratorError(f"line {number}: {e}") from None
            if code == "ignore" or name == "RESB" or (name, operands) in LEFT_OUT:
                continue
            if name.endswith("cc"):
                stem = name[:-2]
                for cond_name, cond in CONDITIONS:
                    rows.append((stem + cond_name, operands, code, flags, cond, number))
            else:
                rows.append((name, operands, code, flags, None, number))
    return rows


def implied_sizes(name, operand_text, flag_text, encoding, operands, by_name):
    """Sizes the table leaves out but the instruction fixes, so that the size
    word of the operand is accepted; see implied_memory_size."""
    operands = list(operands)
    size_field = 0xFF << 32
    implied = None
    if encoding is None:
        implied = implied_memory_size(name, operand_text, flag_text, by_name)
    if implied is None and name in MEMORY_SIZE_BY_NAME:
        implied = (0, MEMORY_SIZE_BY_NAME[name])
    if implied is not None:
        at, size = implied
        classes, decorators = operands[at]
        if classes & size_field == 0:
            operands[at] = (sized(classes, size), decorators)
    # An unsized register beside a sized general r/m operand (UD1 reg,rm16)
    # has that operation size.
    for i, (classes, decorators) in enumerate(operands):
        if classes != GPR_REG:
            continue
        for other, _ in operands:
            if other & bits(GPR) and other & bits(RM) and other & size_field:
                operands[i] = (classes | (other & size_field), decorators)
                break
    return operands


def build(path):
    rows = read_rows(path)
    names = sorted({r[0] for r in rows}, key=lambda s: s.encode())
    index = {n: i + 1 for i, n in enumerate(names)}
    by_name = {n: [] for n in names}
    for r in rows:
        by_name[r[0]].append(r)
    templates = []
    mnemonics = [("", -1, -2, 0)]
    for name in names:
        first = len(templates)
        max_ops = 0
        for (_, operand_text, code_text, flag_text, cond, number) in by_name[name]:
            try:
                inner = code_text[1:-1].strip()
                head, sep, body = inner.partition(":")
                if sep and re.fullmatch(r"[a-z+-]*", head):
                    spec = head
                    rest = body
                    tuple_match = re.match(r"\s*([a-z0-9]+):", rest)
                    tuple_type = 0
                    if tuple_match and tuple_match.group(1) in TUPLE_TYPES:
                        tuple_type = TUPLE_TYPES.index(tuple_match.group(1)) + 1
                        rest = rest[tuple_match.end():]
                else:
                    spec, rest, tuple_type = "", inner, 0
                letters = parse_letters(spec)
                letters["tuple"] = tuple_type
                code, encoding = encode(rest, letters, cond)
                operands = parse_operands(operand_text, encoding == "evex")
                operands = implied_sizes(name, operand_text, flag_text, encoding, operands, by_name)
                flags = 0
                for word in flag_text.split(","):
                    if word in IGNORED_FLAGS:
                        continue
                    if word in AR_FLAGS:
                        flags |= AR_FLAGS[word] << 11
                    elif word in FLAG_BITS:
                        flags |= 1 << FLAG_BITS[word]
                    else:
                        raise GeneratorError(f"unknown flag {word!r}")
                if name in LONG_ONLY:
                    flags |= 1 << FLAG_BITS["LONG"]
                if encoding in ("vex", "evex"):
                    flags |= 1 << FLAG_VEX
                if encoding == "evex":
                    flags |= 1 << FLAG_EVEX
            except GeneratorError as e:
                raise GeneratorError(f"line {number} ({name}): {e}") from None
            if len(operands) > 4:
                raise GeneratorError(f"line {number}: more than 4 operands")
            max_ops = max(max_ops, len(operands))
            templates.append((name, operands, code, flags, index[name]))
        mnemonics.append((name, first, len(templates) - 1, max_ops))
    return mnemonics, templates


def code_text(code):
    return ", ".join(f"0x{v:02X}" if literal else f"0{v:o}" if v else "0" for v, literal in code)


def write(mnemonics, templates, out):
    w = out.write
    w("// generated; do not edit.\n")
    w("// Made by tools/insngen/insngen.py from the x86 opcode table (x86-insns.dat,\n")
    w("// BSD licence, see shared/data/x86-insns.LICENSE). Byte-code: assembler/bytecode.md.\n")
    w('#include "assembler/InstructionTables.h"\n\nnamespace morvandelisk {\n\n')
    w(f"const TInstructionTemplate TInstructionTemplates[{len(templates)}] = {{\n")
    for name, operands, code, flags, mnemonic in templates:
        classes = [c for c, _ in operands] + [0] * (5 - len(operands))
        decorators = [d for _, d in operands] + [0] * (5 - len(operands))
        padded = list(code) + [(0, False)] * (8 - len(code))
        w(f'  {{"{name}", {{{", ".join(f"0x{c:X}" for c in classes)}}}, '
          f'{{{", ".join(f"0x{d:X}" for d in decorators)}}}, '
          f"{{{code_text(padded)}}}, {{0x{flags & (2**64 - 1):X}, 0x{flags >> 64:X}}}, "
          f"{len(operands)}, {len(code)}, {mnemonic}, 0}},\n")
    w("};\n\n")
    w(f"const TOpcodeTemplate TOpcodeTemplates[{len(mnemonics)}] = {{\n")
    for name, first, last, max_ops in mnemonics:
        w(f'  {{"{name}", {first}, {last}, 0, {max_ops}}},\n')
    w("};\n\n}  // namespace morvandelisk\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--data", required=True)
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    try:
        mnemonics, templates = build(args.data)
    except GeneratorError as e:
        print(f"insngen: {e}", file=sys.stderr)
        return 1
    with open(args.output, "w", newline="\n") as out:
        write(mnemonics, templates, out)
    counts = [0] * 5
    for t in templates:
        counts[len(t[1])] += 1
    print(f"insngen: {len(mnemonics) - 1} mnemonics, {len(templates)} templates, "
          f"operand counts {counts}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
