#!/usr/bin/env python3
"""Expected contents of every entry of a ZIP file, from Debian's unzip, or
from Python's zipfile where unzip refuses the archive.

usage: zip_oracle.py ARCHIVE OUTDIR
Writes OUTDIR/<n>.bin for each extractable entry and prints one line per
entry: <hex of the normalised name> <expected result> <n or ->
"""
import os
import re
import subprocess
import sys
import zipfile

archive, outdir = sys.argv[1], sys.argv[2]
z = zipfile.ZipFile(archive)
for n, info in enumerate(z.infolist()):
    raw = info.orig_filename.encode('utf-8' if info.flag_bits & 0x800 else 'cp437')
    norm = bytes(c + 32 if 65 <= c <= 90 else c for c in raw).replace(b'\\', b'/')
    if not norm or norm.endswith(b'/'):
        continue
    if info.compress_type not in (0, 1, 6, 8):
        print(norm.hex(), -6, '-')
        continue
    if info.flag_bits & 1:
        print(norm.hex(), -7, '-')
        continue
    # unzip matches translated names: non-ASCII runs become a wildcard.
    pattern = re.sub(rb'[\x80-\xff]+', b'*', raw)
    r = subprocess.run([b'unzip', b'-p', archive.encode(), pattern], capture_output=True)
    data = r.stdout
    if r.returncode != 0 or len(data) != info.file_size:
        data = z.read(info)  # unzip 6.0 refuses "version needed 6.3"
    path = os.path.join(outdir, '%d.bin' % n)
    with open(path, 'wb') as f:
        f.write(data)
    print(norm.hex(), 0, n)
