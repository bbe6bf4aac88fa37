// The committed glyph bytes of the text view (see SDFFontGlyphs.h).
        .section .rodata
        .balign 16
        .globl SDFFontGlyphs
        .globl SDFFontGlyphsEnd
SDFFontGlyphs:
        // Found through the include path (the source root), which gcc and
        // clang hand to the assembler.
        .incbin "views/SDFFontGlyphs.bin"
SDFFontGlyphsEnd:
        .section .note.GNU-stack,"",@progbits
