#!/usr/bin/python3
"""Builds the python3-lz4 corpus: real files packed as the frame API packs them
by default (linked 64 KiB blocks at the fast level), frames back to back.

    make_pyframes.py BYTES OUTPUT < FILES        (one path a line)

The files are taken in the order given, whole, until their plain bytes reach
BYTES (the last one cut to fit); the n-th file is packed in the n-th of three
ways, in turn:

    call       lz4.frame.compress(data), one call with every default
    stream     LZ4FrameCompressor() with its defaults, begin(), then
               compress() of UPDATE bytes at a time, then flush(): the
               frame API buffers the small updates itself
    checksums  lz4.frame.compress(data, content_checksum=True,
               block_checksum=True)

Prints one line per way (frames, plain bytes, packed bytes) and a last line of
key=value figures.  The same files give the same bytes: the frames depend on
nothing but the files and python3-lz4's liblz4.
"""
import sys

import lz4
import lz4.frame

UPDATE = 4096
WAYS = ("call", "stream", "checksums")


def pack(way, data):
    if way == "call":
        return lz4.frame.compress(data)
    if way == "checksums":
        return lz4.frame.compress(data, content_checksum=True, block_checksum=True)
    compressor = lz4.frame.LZ4FrameCompressor()
    parts = [compressor.begin()]
    for at in range(0, len(data), UPDATE):
        parts.append(compressor.compress(data[at:at + UPDATE]))
    parts.append(compressor.flush())
    return b"".join(parts)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_pyframes.py BYTES OUTPUT < FILES")
    wanted = int(sys.argv[1])
    totals = {way: [0, 0, 0] for way in WAYS}
    plain = 0
    index = 0
    with open(sys.argv[2], "wb") as output:
        for line in sys.stdin:
            if plain >= wanted:
                break
            path = line.rstrip("\n")
            try:
                with open(path, "rb") as source:
                    data = source.read(wanted - plain)
            except OSError:
                continue
            if not data:
                continue
            way = WAYS[index % len(WAYS)]
            index += 1
            frame = pack(way, data)
            output.write(frame)
            plain += len(data)
            totals[way][0] += 1
            totals[way][1] += len(data)
            totals[way][2] += len(frame)
    print("python3-lz4 %s, liblz4 %s" % (lz4.__version__, lz4.library_version_string()))
    for way in WAYS:
        frames, plain_bytes, packed_bytes = totals[way]
        print("%-10s %6d frames %12d plain bytes %12d packed bytes" % (way, frames, plain_bytes, packed_bytes))
    print(" ".join("%s_frames=%d %s_plain=%d %s_packed=%d" % (way, t[0], way, t[1], way, t[2])
                   for way, t in totals.items()) + " plain_bytes=%d" % plain)


if __name__ == "__main__":
    main()
