#!/usr/bin/env python3
"""Writes bench/index.sh's trees from a few media clips, the same every run.

    index_tree.py LIBRARY BIG ASSETS

ASSETS holds clip0..3.mp3 (no tags), photo0..3.jpg (1600x1200), cover.jpg,
clip.mp4 and clip.mkv. LIBRARY gets 20,000 plain files in nested folders,
2,000 tagged MP3s, 1,000 JPEGs with EXIF and 20 videos; BIG gets 100 folders
of 999 empty files (100,000 entries). Modification times are fixed.
"""
import os
import struct
import sys

EPOCH = 1704067200  # 2024-01-01
_stamp = 0


def write(path, data):
    global _stamp
    with open(path, "wb") as f:
        f.write(data)
    _stamp += 1
    os.utime(path, (EPOCH + _stamp, EPOCH + _stamp))


def read(assets, name):
    with open(os.path.join(assets, name), "rb") as f:
        return f.read()


def with_comment(jpeg, text):
    # A comment segment after the start marker: the same picture, other bytes,
    # so no indexer can skip work by recognising a cover it has seen.
    body = text.encode()
    return jpeg[:2] + b"\xff\xfe" + struct.pack(">H", len(body) + 2) + body + jpeg[2:]


# ---- ID3v2.3 ------------------------------------------------------------------

def frame(fid, payload):
    return fid.encode() + struct.pack(">IH", len(payload), 0) + payload


def text_frame(fid, value):
    return frame(fid, b"\x00" + value.encode("latin-1"))


def id3(frames):
    body = b"".join(frames)
    n = len(body)
    size = bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])
    return b"ID3\x03\x00\x00" + size + body


# ---- EXIF -----------------------------------------------------------------------

def ifd(entries, data_at):
    """One big-endian IFD; values over 4 bytes follow it, from offset data_at."""
    table, data = struct.pack(">H", len(entries)), b""
    for tag, typ, count, raw in entries:
        if len(raw) <= 4:
            table += struct.pack(">HHI", tag, typ, count) + raw.ljust(4, b"\x00")
        else:
            table += struct.pack(">HHII", tag, typ, count, data_at + len(data))
            data += raw + (b"\x00" if len(raw) % 2 else b"")
    return table + struct.pack(">I", 0), data


def ascii_entry(tag, s):
    raw = s.encode() + b"\x00"
    return (tag, 2, len(raw), raw)


def exif(i):
    """Make, model, orientation 1/6/3/8, times and exposure of photo i."""
    when = "2023:%02d:%02d %02d:%02d:%02d" % (1 + i // 100, 1 + i % 28, i % 24, i % 60, (7 * i) % 60)
    ifd0 = [
        ascii_entry(0x010F, "BenchCam"),
        ascii_entry(0x0110, "Model %d" % (i % 5)),
        (0x0112, 3, 1, struct.pack(">H", [1, 6, 3, 8][i % 4])),
        ascii_entry(0x0132, when),
        (0x8769, 4, 1, b"\x00\x00\x00\x00"),  # the Exif IFD's offset, set below
    ]
    sub = [
        (0x829A, 5, 1, struct.pack(">II", 1, 60 + 10 * (i % 7))),
        ascii_entry(0x9003, when),
        (0xA002, 4, 1, struct.pack(">I", 1600)),
        (0xA003, 4, 1, struct.pack(">I", 1200)),
    ]
    ifd0_at = 8
    ifd0_end = ifd0_at + 2 + 12 * len(ifd0) + 4
    _, data0 = ifd(ifd0, ifd0_end)
    sub_at = ifd0_end + len(data0)
    ifd0[-1] = (0x8769, 4, 1, struct.pack(">I", sub_at))
    table0, data0 = ifd(ifd0, ifd0_end)
    table1, data1 = ifd(sub, sub_at + 2 + 12 * len(sub) + 4)
    tiff = b"MM\x00\x2a" + struct.pack(">I", ifd0_at) + table0 + data0 + table1 + data1
    payload = b"Exif\x00\x00" + tiff
    return b"\xff\xe1" + struct.pack(">H", len(payload) + 2) + payload


# ---- the trees --------------------------------------------------------------------

def documents(lib):
    """20 projects x 10 parts x 100 notes of a few lines."""
    exts = ["txt", "md", "csv", "log", "json", "html", "xml", "pdf"]
    for a in range(20):
        for b in range(10):
            d = os.path.join(lib, "Documents", "Project %02d" % a, "Part %02d" % b)
            os.makedirs(d)
            for n in range(100):
                body = ("note %d-%d-%d\n" % (a, b, n)).encode() * (1 + n % 7)
                write(os.path.join(d, "note %03d.%s" % (n, exts[n % len(exts)])), body)


def music(lib, assets):
    """40 artists x 5 albums x 10 tracks. Album 4 of every fourth artist is a
    compilation (album artist "Various Artists", an artist a track). Even
    albums embed their cover, odd ones keep it as cover.jpg beside the songs."""
    clips = [read(assets, "clip%d.mp3" % k) for k in range(4)]
    cover = read(assets, "cover.jpg")
    genres = ["Rock", "Jazz", "Pop", "Classical", "Electronic", "Folk"]
    for a in range(40):
        for b in range(5):
            d = os.path.join(lib, "Music", "Artist %02d" % a, "Album %d" % b)
            os.makedirs(d)
            various = b == 4 and a % 4 == 0
            art = with_comment(cover, "Album %02d-%d" % (a, b))
            if b % 2:
                write(os.path.join(d, "cover.jpg"), art)
            for t in range(1, 11):
                artist = "Guest %02d" % ((a + t) % 40) if various else "Artist %02d" % a
                frames = [
                    text_frame("TIT2", "Song %d-%d-%d" % (a, b, t)),
                    text_frame("TPE1", artist),
                    text_frame("TPE2", "Various Artists" if various else artist),
                    text_frame("TALB", "Album %02d-%d" % (a, b)),
                    text_frame("TRCK", "%d/10" % t),
                    text_frame("TYER", str(1980 + (a + b) % 40)),
                    text_frame("TCON", genres[(a + b) % len(genres)]),
                ]
                if b % 2 == 0:
                    frames.append(frame("APIC", b"\x00image/jpeg\x00\x03\x00" + art))
                write(os.path.join(d, "%02d Song %d.mp3" % (t, t)), id3(frames) + clips[t % 4])


def photos(lib, assets):
    """10 months x 100 photos; an EXIF block a copy after the start marker."""
    sources = [read(assets, "photo%d.jpg" % k) for k in range(4)]
    for m in range(10):
        d = os.path.join(lib, "Photos", "2023-%02d" % (m + 1))
        os.makedirs(d)
        for n in range(100):
            i = 100 * m + n
            src = sources[i % 4]
            write(os.path.join(d, "IMG_%04d.jpg" % i), src[:2] + exif(i) + src[2:])


def videos(lib, assets):
    """Ten films, ten episodes."""
    films, episodes = read(assets, "clip.mp4"), read(assets, "clip.mkv")
    os.makedirs(os.path.join(lib, "Videos", "Series"))
    for n in range(10):
        write(os.path.join(lib, "Videos", "Film %02d.mp4" % n), films)
        write(os.path.join(lib, "Videos", "Series", "Episode %02d.mkv" % n), episodes)


def big_tree(big):
    """100 shelves x 999 empty files: 100,000 entries with the folders."""
    for a in range(100):
        d = os.path.join(big, "Shelf %03d" % a)
        os.makedirs(d)
        for n in range(999):
            write(os.path.join(d, "item %03d.txt" % n), b"")


def main():
    lib, big, assets = sys.argv[1:4]
    documents(lib)
    music(lib, assets)
    photos(lib, assets)
    videos(lib, assets)
    big_tree(big)


if __name__ == "__main__":
    main()
