#!/usr/bin/env python3
"""Writes the seed corpora in corpus/<target>/: small inputs that reach every
branch of the parser and a few known pairs for the search. Run from anywhere;
the files it writes are committed, and libFuzzer grows its own copies."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))

DB2_H = "-0.129409522550921,0.224143868041857,0.836516303737469,0.482962913144690@-2"
DB2_G = "-0.482962913144690,0.836516303737469,-0.224143868041857,-0.129409522550921@-2"

# parse_fuzz: '1' then a list of terms (parse_terms), '0' then a pair file.
TERMS = {
    "taps": "-0.125,0.25,0.75,0.25,-0.125@-2",
    "powers": "-2:-1/8,-1:1/4,0:3/4,1:1/4,2:-1/8",
    "blanks-around": "  1 , 2 ,\t3 @ -1 ",
    "fraction-blanks": "1 / 2, -3/ 8",
    "hex-and-short": "0x1.8p1,.5,5.,+2,-0",
    "db2": DB2_H,
    "overflow": "1e309",
    "underflow": "1e-400",
    "subnormal": "1e-310",
    "fraction-overflow": "1e300/1e-300",
    "two-slashes": "1/2/3",
    "no-numerator": "/2",
    "no-denominator": "2/",
    "divide-by-zero": "1/0",
    "blank-inside": "1 2 3",
    "nan-inf": "nan,inf",
    "empty-term": "1,,2",
    "twice": "0:1,0:2",
    "power-range": "10001:1",
    "at-range": "1,2@99999999999999999999",
    "huge-zero": "0e99999999999999999999,1",
    "nul": "1,2\0,3",
    "escape": "0:1\x1b[0m",
}
FILES = {
    "lf": "# dd22\nh: -1/8,1/4,3/4,1/4,-1/8@-2\n\ng: 0:0.25, -1:-0.5, -2:0.25 # any order\n",
    "crlf": "h: 1,1\r\ng: 1,-1\r\n",
    "cr": "h: 1,1\rg: 1,-1\r",
    "bom": "\ufeffh: 1,1/2@-1\ng: 1,-1\n",
    "utf16": "\xff\xfeh\0:\0 \0" "1\0\n\0",
    "db2": "h: " + DB2_H + "\ng: " + DB2_G + "\n",
    "no-g": "h: 1\n",
    "twice": "h: 1\nh: 2\n",
    "bad-key": "x: 1\ng: 1\n",
    "empty-list": "h:\ng: 1\n",
    "nul-in-comment": "h: 1,1 # \0\ng: 1,-1\n",
    "bad-term": "h: 1,1\rg: 1, 2 3\r",
}


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def latin(text):
    # Characters below 256 as single bytes; the byte-order mark as UTF-8.
    return text.encode("utf-8") if "\ufeff" in text else text.encode("latin-1")


for name, text in TERMS.items():
    write("parse_fuzz", "terms-" + name, b"1" + latin(text))
for name, text in FILES.items():
    write("parse_fuzz", "file-" + name, b"0" + latin(text))

# search_fuzz: per filter a count - 1, the first power + 3 and the indices of
# its taps in COEFFICIENTS (search_fuzz.cpp); then flags (format, verify).
C = ["0", "1", "-1", "2", "-2", "0.5", "-0.5", "0.25", "-0.25", "0.75", "-0.75", "0.125", "-0.125", "3", "1/3",
     "-1/3", "2/3", "3/8", "-3/8", "0.1", "-0.1", "1.5", "7/16", "1e-3"]


def pair(h, h_first, g, g_first, flags):
    out = [len(h) - 1, h_first + 3] + [C.index(c) for c in h]
    out += [len(g) - 1, g_first + 3] + [C.index(c) for c in g]
    return bytes(out + [flags])


SEARCH = {
    "dd22": pair(["-0.125", "0.25", "0.75", "0.25", "-0.125"], -2, ["0.25", "-0.5", "0.25"], -2, 0),
    "dd22-json": pair(["-0.125", "0.25", "0.75", "0.25", "-0.125"], -2, ["0.25", "-0.5", "0.25"], -2, 1),
    "dd22-summary-verify": pair(["-0.125", "0.25", "0.75", "0.25", "-0.125"], -2, ["0.25", "-0.5", "0.25"], -2, 6),
    "haar": pair(["1", "1"], 0, ["1", "-1"], 0, 0),
    "haar-halves": pair(["0.5", "0.5"], 0, ["1", "-1"], 0, 4),
    "lazy": pair(["1"], 0, ["1"], 1, 0),
    "lazy-shifted": pair(["1"], -3, ["-1"], 3, 1),
    "thirds": pair(["1/3", "2/3"], 0, ["1", "-0.5"], 0, 0),
    "tenths": pair(["0.1", "1", "0.1"], -1, ["-0.5", "1"], 0, 2),
    "linear": pair(["0.5", "1", "0.5"], -1, ["-0.5", "1", "-0.5"], 0, 0),
    "linear-verify": pair(["0.5", "1", "0.5"], -1, ["-0.5", "1", "-0.5"], 0, 5),
    "not-perfect": pair(["1", "1"], 0, ["1", "1"], 0, 0),
    "zeros": pair(["0", "0"], 0, ["0"], 0, 0),
    "zero-ends": pair(["0", "1", "0"], -1, ["0", "1", "0"], 0, 1),
    "long": pair(["0.125", "-0.25", "0.75", "1.5", "-0.75", "3"], -3, ["7/16", "-3/8", "3/8", "1e-3", "2", "-2"], 3, 2),
    "long-text": pair(["3/8", "-1/3", "0.1", "2", "-0.1", "1"], 2, ["1", "1.5", "-0.125", "0.25", "2/3"], -3, 0),
    "empty": b"",
}
for name, data in SEARCH.items():
    write("search_fuzz", name, data)

# scheme_fuzz: three bytes of options (scheme_fuzz.cpp: boundary, scaling,
# levels, image, the scheme's number; the signal's length; its magnitude),
# then a scheme file.
S53 = ('{"steps": [{"kind": "predict", "first": -1, "taps": ["-1/2", "-1/2"]}, '
       '{"kind": "update", "first": 0, "taps": ["1/4", "1/4"]}], "k1": 1, "k2": "-1/2", "delay": [0, 0]}')
S97 = ('{"steps": [{"kind": "predict", "first": -1, "taps": [-1.586134342059924, -1.586134342059924]}, '
       '{"kind": "update", "first": 0, "taps": [-0.052980118572961, -0.052980118572961]}, '
       '{"kind": "predict", "first": -1, "taps": [0.882911075530934, 0.882911075530934]}, '
       '{"kind": "update", "first": 0, "taps": [0.443506852043971, 0.443506852043971]}], '
       '"k1": 1.149604398860241, "k2": 0.8698644516247814}')
HAAR = '{"steps": [{"kind": "predict", "first": 0, "taps": [-1]}, {"kind": "update", "first": 0, "taps": ["1/2"]}]}'
# A line as morvaxin-factor --format jsonl --schemes writes it (members the reader skips).
RECORD = ('{"scheme": 1, "from": [1, "2.1"], "complete": true, "numerics": "exact", '
          '"steps": [{"kind": "predict", "first": -1, "taps": ["-1/2", "-1/2"]}, '
          '{"kind": "update", "first": 0, "taps": ["1/4", "1/4"]}], "k1": "1", "k2": "-1/2", "delay": [0, 0], '
          '"measures": {"steps": 2, "taps": 4, "max-coeff": 0.5, "symmetric": true, "condition": 2.5, '
          '"noise": null, "growth": 1.5}, "bound": 0}')
BIG = "12157665459056928801"
SCHEMES = {
    # options: bit 0 symmetric, bit 1 lifted, bits 2-3 levels - 1, bit 4 image, bits 5-6 number - 1
    "cdf53": (0, 16, 8, S53),
    "cdf53-symmetric-3-levels": (1 | 8, 33, 12, S53),
    "cdf53-image-lifted": (2 | 16, 40, 7, S53),
    "cdf97-symmetric": (1, 31, 53, S97),
    "cdf97-image-2-levels": (4 | 16 | 1, 62, 20, S97),
    "haar-odd": (0, 6, 30, HAAR),
    "haar-lifted-int16": (2, 9, 14, HAAR),
    "record": (0, 12, 40, RECORD),
    "lines-second": (32, 12, 10, S53 + "\n" + S97 + "\n"),
    "lines-crlf": (32, 12, 10, S53 + "\r\n" + HAAR + "\r\n"),
    "lines-blank": (32, 12, 10, S53 + "\n\n" + S97 + "\n"),
    "lines-bad-other": (0, 12, 10, S53 + '\n{"steps": [], "k1": 1e400}\n'),
    "array-third": (64, 12, 10, "[" + S53 + ", " + HAAR + ", " + S97 + "]"),
    "array-short": (96, 12, 10, "[" + S53 + "]"),
    "delays": (0, 20, 10, '{"steps": [{"kind": "update", "first": 2, "taps": [0.5]}], "delay": [1, -2]}'),
    "delays-symmetric": (1, 20, 10, '{"steps": [], "k1": 2, "k2": 0.5, "delay": [3, 0]}'),
    "lazy": (0, 1, 0, '{"steps": []}'),
    "big-fraction": (0, 10, 10, '{"steps": [{"kind": "predict", "first": 0, "taps": ["%s/2", "-1/%s"]}], '
                                '"k1": "%s/2"}' % (BIG, BIG, BIG)),
    "beyond-2^64": (0, 10, 10, '{"steps": [{"kind": "predict", "first": 0, "taps": ["36893488147419103232"]}]}'),
    "fraction-signs": (0, 10, 10, '{"steps": [{"kind": "predict", "first": 0, "taps": ["-1/-2", "+3/4", "1/-8"]}]}'),
    "fraction-tie": (0, 10, 10, '{"steps": [{"kind": "predict", "first": 0, "taps": ["9007199254740993/9007199254740992"]}]}'),
    "fraction-subnormal": (0, 10, 10, '{"steps": [{"kind": "predict", "first": 0, "taps": ["3/1%s"]}]}' % ("0" * 320)),
    "fraction-underflow": (0, 10, 10, '{"steps": [{"kind": "predict", "first": 0, "taps": ["1/1%s"]}]}' % ("0" * 330)),
    "fraction-overflow": (0, 10, 10, '{"steps": [{"kind": "predict", "first": 0, "taps": ["1%s/3"]}]}' % ("0" * 310)),
    "decimal-subnormal": (0, 10, 10, '{"steps": [{"kind": "update", "first": 0, "taps": ["4.9406564584124654e-324", "+.5", "5."]}]}'),
    "number-overflow": (0, 10, 10, '{"steps": [], "k1": 1e400}'),
    "tap-overflow": (0, 10, 10, '{"steps": [{"kind": "predict", "first": 0, "taps": [1e400]}]}'),
    "string-overflow": (0, 10, 10, '{"steps": [{"kind": "predict", "first": 0, "taps": ["1e400"]}]}'),
    "huge-taps": (0, 16, 30, '{"steps": [{"kind": "predict", "first": 0, "taps": [1e308, 1e308]}]}'),
    "doubled-sign": (0, 10, 10, '{"steps": [{"kind": "predict", "first": 0, "taps": ["+-0.5", "1/+-2"]}]}'),
    "wrapped-first": (0, 10, 10, '{"steps": [{"kind": "predict", "first": 18446744073709551615, "taps": [1]}]}'),
    "wrapped-delay": (0, 10, 10, '{"steps": [], "delay": [18446744073709551615, 0]}'),
    "far-powers": (1, 30, 10, '{"steps": [{"kind": "predict", "first": -65536, "taps": [0.5]}, '
                              '{"kind": "update", "first": 65535, "taps": [0.25]}]}'),
    "zero-k": (0, 10, 10, '{"steps": [], "k2": 0}'),
    "nan-string": (0, 10, 10, '{"steps": [{"kind": "predict", "first": 0, "taps": ["nan", "inf"]}]}'),
    "label-comment": (0, 10, 10, '{"steps": [{"kind": "predict", "first": 0, "taps": ["1*/x", "<&>"]}]}'),
    "control-in-string": (0, 10, 10, '{"steps": [{"kind": "predict", "first": 0, "taps": ["1\\u0000"]}]}'),
    "deep": (0, 10, 10, '{"steps": ' + "[" * 70 + "]" * 70 + "}"),
    "not-json": (0, 10, 10, '{"steps": [{"kind": "predict", '),
    "bad-kind": (0, 10, 10, '{"steps": [{"kind": "lower", "first": 0, "taps": [1]}]}'),
    "empty-taps": (0, 10, 10, '{"steps": [{"kind": "predict", "first": 0, "taps": []}]}'),
    "bom": (0, 10, 10, "\ufeff" + S53),
    "empty": (0, 0, 0, ""),
    # bit 7: a whole scheme record, as a pickled scheme is read
    "record-whole": (128, 12, 40, RECORD),
    "record-legacy-symmetric": (128 | 1, 30, 20, RECORD.replace('"exact"', '"legacy"')),
    "record-auto": (128, 12, 40, RECORD.replace('"exact"', '"auto"')),
    "record-incomplete": (128, 12, 40, '{"scheme": 2, "complete": false, "numerics": "certified", '
                                       '"steps": [{"kind": "predict", "first": -1, "taps": ["-1/2", "-1/2"]}], '
                                       '"remaining": [[[[0, 1], [1, "1/4"]], [[0, "1/4"]]], [[], [[0, 1]]]], '
                                       '"measures": {"steps": 1, "taps": 2, "max-coeff": 0.5, "symmetric": false}}'),
    "record-minimal": (128, 12, 40, '{"steps": [], "k1": 1, "k2": 1, "delay": [0, 0]}'),
    "record-bad-measure": (128, 12, 40, RECORD.replace('"growth": 1.5', '"growth": "x"')),
}
for name, (options, size, magnitude, text) in SCHEMES.items():
    write("scheme_fuzz", name, bytes([options, size, magnitude]) + text.encode("utf-8"))

# reader_fuzz: byte 0 the reader (% 8: text, float64, int32, int16 samples,
# an image, .npy, a raw array, either by its bytes; bit 3 integers), byte 1
# the raw array's element type (% 8) and rows (/ 8 % 4), then the file.
import struct


def npy(descr, shape, data, note="", version=1):
    d = "{'descr': '%s', 'fortran_order': False, 'shape': %s, }" % (descr, shape)
    if note:
        d += " # morvaxin " + note
    prefix = 10 if version == 1 else 12
    d += " " * ((-(prefix + len(d) + 1)) % 64) + "\n"
    length = struct.pack("<H", len(d)) if version == 1 else struct.pack("<I", len(d))
    return b"\x93NUMPY" + bytes([version, 0]) + length + d.encode("latin-1") + data


INFO = ('{"morvaxin_coefficients": 1, "scheme": ' + S53 + ', "levels": 2, "boundary": "symmetric", '
        '"integer": true, "integer_scaling": "omit", "shape": [2, 3], "dtype": "uint8"}')
READS = {
    "text": (0, 0, b"1 2.5 -3e2\n# a comment\n4, 5,6 # more\n"),
    "text-crlf-cr": (0, 0, b"1\r\n2\r3\n"),
    "text-bom": (0, 0, b"\xef\xbb\xbf0.1 -0 1e-320\n"),
    "text-plus": (0, 0, b"+5 +.5 +-5\n"),
    "text-binary": (0, 0, b"1 \x01\x80 2\n"),
    "text-overflow": (0, 0, b"1e309\n"),
    "text-nan": (0, 0, b"nan inf\n"),
    "text-long-token": (0, 0, b"1" * 70 + b"\n"),
    "text-integers": (8, 0, b"9007199254740992 -9007199254740992 1e15 100e-2\n"),
    "text-integers-2^53+1": (8, 0, b"9007199254740993\n"),
    "text-integers-fraction": (8, 0, b"0.5\n"),
    "text-empty": (0, 0, b"# nothing\n\n"),
    "float64": (1, 0, struct.pack("<3d", 1.5, -0.0, 1e-310)),
    "float64-nan": (1, 0, struct.pack("<2d", 1.0, float("nan"))),
    "float64-partial": (1, 0, b"\0" * 12),
    "float64-integers": (9, 0, struct.pack("<2d", 2.0 ** 53, 3.5)),
    "int32": (2, 0, struct.pack("<3i", -2 ** 31, 0, 2 ** 31 - 1)),
    "int16": (3, 0, struct.pack("<3h", -32768, 1, 32767)),
    "int16-integers": (11, 0, struct.pack("<2h", -5, 7)),
    "pgm8": (4, 0, b"P5\n3 2\n255\n" + bytes([0, 1, 2, 253, 254, 255])),
    "pgm16": (4, 0, b"P5 2 1 # c\n65535\n" + bytes([0xff, 0xff, 0x01, 0x00])),
    "pgm-comment": (12, 0, b"P5\n# made by hand\n2 2\n# max\n3\n" + bytes([0, 1, 2, 3])),
    "pgm-above-maxval": (4, 0, b"P5\n2 1\n3\n" + bytes([4, 0])),
    "pgm-short": (4, 0, b"P5\n4 4\n255\n" + bytes(3)),
    "pgm-trailing": (4, 0, b"P5\n1 1\n255\n" + bytes(2)),
    "pgm-no-blank": (4, 0, b"P54 4 255\n" + bytes(16)),
    "pgm-huge": (4, 0, b"P5\n1000000000 1000000000\n255\n"),
    "p2": (4, 0, b"P2\n1 1\n255\n0\n"),
    "matrix": (4, 0, b"1 2 3\n4 5 6\n"),
    "matrix-ragged": (4, 0, b"1 2 3\n4 5\n"),
    "matrix-cr": (12, 0, b"1 2\r3 4\r"),
    "npy-f8": (5, 0, npy("<f8", "(3,)", struct.pack("<3d", 1, 2, 3))),
    "npy-u1-2d": (5, 0, npy("|u1", "(2, 3)", bytes(range(6)))),
    "npy-big-endian": (5, 0, npy(">i4", "(2,)", struct.pack(">2i", 1, -2))),
    "npy-v2": (5, 0, npy("<i2", "(2,)", struct.pack("<2h", 1, -2), version=2)),
    "npy-v3-f4": (5, 0, npy("<f4", "(1, 2)", struct.pack("<2f", 0.5, -1), version=3)),
    "npy-note": (5, 0, npy("<i2", "(2, 3)", bytes(12), note=INFO)),
    "npy-note-bad": (5, 0, npy("<i2", "(2,)", bytes(4), note='{"morvaxin_coefficients": 1, "levels": 1.5}')),
    "npy-note-levels-wrap": (5, 0, npy("<i2", "(2,)", bytes(4), note=INFO.replace('"levels": 2', '"levels": 4294967298'))),
    "npy-fortran": (5, 0, npy("<f8", "(2,)", bytes(16)).replace(b"False", b"True ")),
    "npy-3d": (5, 0, npy("<f8", "(1, 1, 1)", bytes(8))),
    "npy-object": (5, 0, npy("|O", "(1,)", bytes(8))),
    "npy-complex": (5, 0, npy("<c16", "(1,)", bytes(16))),
    "npy-short-data": (5, 0, npy("<f8", "(4,)", bytes(8))),
    "npy-empty": (5, 0, npy("<f8", "(0,)", b"")),
    "npy-huge-shape": (5, 0, npy("<f8", "(99999999999999999999,)", b"")),
    "npy-unaligned": (5, 0, b"\x93NUMPY\x01\x00\x3d\x00{'descr': '<f8', 'fortran_order': False, 'shape': (1,), }\n" + bytes(8)),
    "npy-cut": (5, 0, b"\x93NUMPY\x01\x00\xff\xff{'descr"),
    "npy-v9": (5, 0, b"\x93NUMPY\x09\x00\x00\x00"),
    "raw-u1": (6, 2, bytes(range(10))),
    "raw-i8-2d": (6, 7 + 8 * 2, bytes(48)),
    "raw-f4-bad-shape": (6, 0 + 8 * 1, bytes(8)),
    "raw-empty": (6, 1, b""),
    "bytes-npy": (7, 0, npy("<u2", "(3,)", struct.pack("<3H", 1, 2, 65535))),
    "bytes-pgm": (7, 0, b"P5\n2 1\n255\n" + bytes([7, 9])),
}
for name, (reader, detail, data) in READS.items():
    write("reader_fuzz", name, bytes([reader, detail]) + data)
