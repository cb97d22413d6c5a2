#!/usr/bin/python3
"""Writes the sample files that the carving tests recognise, made by the libraries that make
such files every day: ffmpeg (MP4, MOV, M4A, MP3 with and without an ID3v2 tag), Pillow (JPEG, progressive JPEG, MPO, PNG, PDF and its incremental update)
and Python's zipfile (ZIP deflated and stored, ZIP streamed with data descriptors, DOCX, XLSM, EPUB).
Deterministic: seeded contents, fixed timestamps. Usage: make-carving-samples.py OUTPUT_FOLDER
"""

import io
import pathlib
import random
import sqlite3
import subprocess
import sys
import time
import wave
import zipfile

from PIL import Image

STAMP = (2020, 9, 13, 12, 26, 40)
PDF_DATES = {"creationDate": time.gmtime(1600000000), "modDate": time.gmtime(1600000000)}


def picture(width, height, seed):
    """A picture with gradients and noise, so that it compresses like a photo."""
    rng = random.Random(seed)
    image = Image.new("RGB", (width, height))
    pixels = image.load()
    for y in range(height):
        for x in range(width):
            pixels[x, y] = ((x * 255) // width, (y * 255) // height, rng.randrange(256))
    return image


def zip_bytes(entries, stream=False):
    """A ZIP of (name, bytes, compression) entries; stream: written to a pipe-like file, so
    every entry's sizes and CRC follow its data in a data descriptor."""
    class Unseekable(io.RawIOBase):
        def __init__(self):
            self.data = bytearray()

        def writable(self):
            return True

        def write(self, chunk):
            self.data += chunk
            return len(chunk)

    target = Unseekable() if stream else io.BytesIO()
    with zipfile.ZipFile(target, "w") as archive:
        for name, data, compression in entries:
            info = zipfile.ZipInfo(name, STAMP)
            info.compress_type = compression
            archive.writestr(info, data)
    return bytes(target.data) if stream else target.getvalue()


def text(seed, lines):
    rng = random.Random(seed)
    words = ["recover", "sector", "cluster", "volume", "picture", "letter", "holiday", "invoice"]
    return "\n".join(" ".join(rng.choice(words) for _ in range(12)) for _ in range(lines)).encode()


def main(out):
    out.mkdir(parents=True, exist_ok=True)
    exif = Image.Exif()
    exif[0x010F] = "Kestrova test camera"
    picture(96, 64, 1).save(out / "photo.jpg", quality=85, exif=exif.tobytes())
    picture(80, 60, 2).save(out / "progressive.jpg", quality=80, progressive=True)
    picture(64, 48, 3).save(out / "camera.jpg", format="MPO", save_all=True,
                            append_images=[picture(32, 24, 4)], quality=80)
    picture(40, 30, 5).save(out / "picture.png")
    picture(48, 32, 6).save(out / "report.pdf", **PDF_DATES)
    updated = out / "updated.pdf"
    picture(32, 32, 7).save(updated, **PDF_DATES)
    picture(24, 24, 8).save(updated, append=True, **PDF_DATES)  # an incremental update after the first %%EOF
    D, S = zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED
    (out / "archive.zip").write_bytes(zip_bytes(
        [("notes/a.txt", text(9, 40), D), ("notes/b.txt", text(10, 30), S), ("c.bin", bytes(range(256)) * 8, D)]))
    (out / "streamed.zip").write_bytes(zip_bytes([("log.txt", text(11, 50), D), ("more.txt", text(12, 20), D)],
                                                 stream=True))
    content_types = (b'<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
                     b'content-types"><Override PartName="/word/document.xml" ContentType="application/'
                     b'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
    (out / "letter.docx").write_bytes(zip_bytes(
        [("[Content_Types].xml", content_types, D), ("_rels/.rels", b"<Relationships/>", D),
         ("word/document.xml", b"<w:document>" + text(13, 30) + b"</w:document>", D)]))
    # Named like a workbook, typed by its content types: a macro-enabled one.
    macro_types = (b'<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
                   b'content-types"><Override PartName="/xl/workbook.xml" ContentType="application/'
                   b'vnd.ms-excel.sheet.macroEnabled.main+xml"/></Types>')
    (out / "budget.xlsm").write_bytes(zip_bytes(
        [("[Content_Types].xml", macro_types, D), ("_rels/.rels", b"<Relationships/>", D),
         ("xl/workbook.xml", b"<workbook>" + text(15, 30) + b"</workbook>", D)]))
    (out / "book.epub").write_bytes(zip_bytes(
        [("mimetype", b"application/epub+zip", S), ("META-INF/container.xml", b"<container/>", D),
         ("OEBPS/chapter1.xhtml", b"<html>" + text(14, 60) + b"</html>", D)]))
    picture(40, 24, 16).convert("P", palette=Image.ADAPTIVE).save(out / "animation.gif", save_all=True,
        append_images=[picture(40, 24, 17).convert("P", palette=Image.ADAPTIVE)], duration=100, loop=0)
    picture(30, 20, 18).save(out / "bitmap.bmp")
    picture(50, 40, 22).save(out / "scan.tif", compression="tiff_lzw")
    picture(20, 20, 19).save(out / "sticker.webp", lossless=True)
    database = out / "notes.sqlite"
    database.unlink(missing_ok=True)
    with sqlite3.connect(database) as connection:
        connection.execute("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)")
        connection.executemany("INSERT INTO notes (body) VALUES (?)", [(text(20 + i, 3).decode(),) for i in range(40)])
    connection.close()
    with wave.open(str(out / "sound.wav"), "wb") as sound:
        sound.setnchannels(1)
        sound.setsampwidth(2)
        sound.setframerate(8000)
        sound.writeframes(random.Random(21).randbytes(3001 * 2))
    test_video = ["-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p"]
    tone = ["-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac", "-b:a", "32k"]
    tone_mp3 = ["-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "libmp3lame", "-b:a", "32k"]
    for name, arguments in (("clip.mp4", test_video), ("clip.mov", test_video), ("tone.m4a", tone),
                            ("song.mp3", tone_mp3), ("frames.mp3", [*tone_mp3, "-id3v2_version", "0"])):
        subprocess.run(["ffmpeg", "-v", "error", "-y", *arguments, "-fflags", "+bitexact", "-flags", "+bitexact",
                        "-map_metadata", "-1", str(out / name)], check=True)
    # A picture stored in a ZIP, its data on a sector boundary (a 30-byte header and a 482-byte
    # name): the carver meets its start inside the open ZIP.
    (out / "nested.zip").write_bytes(zip_bytes(
        [("p" * 478 + ".jpg", (out / "photo.jpg").read_bytes(), S), ("after.txt", text(15, 10), D)]))


if __name__ == "__main__":
    main(pathlib.Path(sys.argv[1]))
