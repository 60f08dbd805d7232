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
