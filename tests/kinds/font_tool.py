#!/usr/bin/env python3
"""Tiny TrueType fonts for the tests of -e, made and read with fontTools.

  font_tool.py make FILE FAMILY   writes a font of one glyph ("A", a square) named FAMILY
  font_tool.py check FILE         parses FILE whole and prints its family name
"""
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont


def make(path, family):
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder([".notdef", "A"])
    fb.setupCharacterMap({ord("A"): "A"})
    glyphs = {}
    for name, size in ((".notdef", 0), ("A", 600)):
        pen = TTGlyphPen(None)
        if size:
            pen.moveTo((100, 0))
            pen.lineTo((100, size))
            pen.lineTo((size, size))
            pen.lineTo((size, 0))
            pen.closePath()
        glyphs[name] = pen.glyph()
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({".notdef": (500, 0), "A": (700, 100)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": family, "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    fb.save(path)


def check(path):
    font = TTFont(path)
    for tag in font.keys():
        font[tag]  # decompiles every table: a damaged one raises
    print(font["name"].getDebugName(1))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3])
    else:
        check(sys.argv[2])
