#!/usr/bin/python3
"""Writes the sample files that the carving tests recognise, made by the libraries that make
such files every day: ffmpeg (MP4, MOV, M4A, MP3 with and without an ID3v2 tag), Pillow (JPEG, progressive JPEG, MPO, PNG, PDF and its incremental update,
a PDF whose second picture starts on a sector boundary), qpdf (the PDF again with cross-reference and object
streams, and linearized), Python's zipfile (ZIP deflated and stored, ZIP streamed with data descriptors, DOCX, a DOCX
whose stored picture starts on a sector boundary, XLSM, EPUB) and Python's sqlite3 (a database of 20 KiB, and
databases with free pages and overflow chains, one of them auto-vacuumed with pointer maps) and
LibreOffice (a Word .doc, an Excel .xls and a PowerPoint .ppt: compound files; LibreOffice stamps
them with the time of making, so they differ from run to run).
Deterministic otherwise: seeded contents, fixed timestamps. Usage: make-carving-samples.py OUTPUT_FOLDER
"""

import io
import os
import pathlib
import random
import sqlite3
import struct
import subprocess
import sys
import tempfile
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


def sector_aligned_pdf(out):
    """A two-page PDF (Pillow keeps each picture as a JPEG: DCTDecode) whose second picture
    starts on a 512-byte boundary of the file, so that a carver looking at sectors meets a whole
    JPEG inside the open PDF. The first picture's width moves the second one."""
    second = picture(24, 24, 24)
    for width in range(16, 4000):
        buffer = io.BytesIO()
        picture(width, 8, 23).save(buffer, format="PDF", save_all=True, append_images=[second], **PDF_DATES)
        data = buffer.getvalue()
        dct = data.find(b"/DCTDecode", data.find(b"/DCTDecode") + 1)
        start = data.find(b"stream\n", dct) + len(b"stream\n")
        if start % 512 == 0 and data[start:start + 2] == b"\xff\xd8":
            (out / "nested.pdf").write_bytes(data)
            return
    raise SystemExit("no width puts the second picture on a sector boundary")


def sector_aligned_docx(out, content_types):
    """A DOCX whose picture is stored (not deflated) and starts on a 512-byte boundary, aligned
    with a padding extra field as Android's zipalign writes (header 0xD935)."""
    parts = [("[Content_Types].xml", content_types, zipfile.ZIP_DEFLATED),
             ("_rels/.rels", b"<Relationships/>", zipfile.ZIP_DEFLATED),
             ("word/document.xml", b"<w:document>" + text(25, 20) + b"</w:document>", zipfile.ZIP_DEFLATED)]
    name = "word/media/image1.jpeg"
    picture_bytes = (out / "photo.jpg").read_bytes()
    before = zip_bytes(parts).find(b"PK\x01\x02")  # the picture's local header goes where their directory was
    padding = -(before + 30 + len(name) + 6) % 512
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for part, data, compression in parts:
            info = zipfile.ZipInfo(part, STAMP)
            info.compress_type = compression
            archive.writestr(info, data)
        info = zipfile.ZipInfo(name, STAMP)
        info.compress_type = zipfile.ZIP_STORED
        info.extra = struct.pack("<HHH", 0xD935, 2 + padding, 512) + bytes(padding)
        archive.writestr(info, picture_bytes)
    data = buffer.getvalue()
    assert data.find(picture_bytes) % 512 == 0
    (out / "pictured.docx").write_bytes(data)


def qpdf_variants(out):
    """The report again as qpdf writes it: compressed object and cross-reference streams, and
    linearized (its first page's cross-reference table before the objects it names)."""
    for name, option in (("compact.pdf", "--object-streams=generate"), ("linearized.pdf", "--linearize")):
        subprocess.run(["qpdf", "--deterministic-id", option, str(out / "report.pdf"), str(out / name)], check=True)


def sqlite_databases(out):
    """records.sqlite: 20 KiB in 1 KiB pages (a table b-tree over many leaves). store.sqlite: a
    table and an index with blobs longer than a page (overflow chains), a third of the rows
    deleted again without a vacuum (a freelist), and a later table whose rows took some of the
    pages freed before its root. incremental.sqlite: the same, auto-vacuumed
    incrementally (pointer-map pages, and the freelist kept until a vacuum asks)."""
    def connect(name, *pragmas):
        (out / name).unlink(missing_ok=True)
        connection = sqlite3.connect(out / name, isolation_level=None)
        for pragma in pragmas:
            connection.execute(pragma)
        return connection

    connection = connect("records.sqlite", "PRAGMA page_size=1024")
    connection.execute("CREATE TABLE records (id INTEGER PRIMARY KEY, body TEXT)")
    seed = 40
    while connection.execute("PRAGMA page_count").fetchone()[0] < 20:
        connection.execute("INSERT INTO records (body) VALUES (?)", (text(seed, 2).decode(),))
        seed += 1
    connection.close()
    assert (out / "records.sqlite").stat().st_size == 20480

    for name, vacuum in (("store.sqlite", "NONE"), ("incremental.sqlite", "INCREMENTAL")):
        connection = connect(name, f"PRAGMA auto_vacuum={vacuum}")
        connection.execute("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, data BLOB)")
        connection.execute("CREATE INDEX items_by_name ON items (name)")
        rng = random.Random(26)
        for i in range(24):
            size = rng.choice([100, 900, 3000, 6000, 12000])
            connection.execute("INSERT INTO items (name, data) VALUES (?, ?)",
                               (f"item {i:03}", rng.randbytes(size)))
        # A table whose root lies after the others, then rows of it in pages freed before that
        # root: its pointers lead backwards.
        connection.execute("CREATE TABLE notes (id INTEGER PRIMARY KEY, body BLOB)")
        connection.execute("DELETE FROM items WHERE id % 3 = 0")
        connection.executemany("INSERT INTO notes (body) VALUES (?)", [(rng.randbytes(1500),) for _ in range(6)])
        assert connection.execute("PRAGMA freelist_count").fetchone()[0] > 0
        connection.close()


def text(seed, lines):
    rng = random.Random(seed)
    words = ["recover", "sector", "cluster", "volume", "picture", "letter", "holiday", "invoice"]
    return "\n".join(" ".join(rng.choice(words) for _ in range(12)) for _ in range(lines)).encode()


def office_documents(out):
    """letter.doc, budget.xls and slides.ppt, converted by LibreOffice from a text, a CSV table
    and a flat OpenDocument presentation. The PowerPoint filter adds a preview picture, so the
    .ppt spans several FAT sectors."""
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        (work / "letter.txt").write_bytes(text(30, 60))
        rng = random.Random(31)
        (work / "budget.csv").write_text("item,amount,month\n" + "".join(
            f"item{i},{rng.randrange(1000)},{i % 12 + 1}\n" for i in range(80)))
        pages = "".join(
            f'<draw:page draw:name="p{i}"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" '
            f'svg:height="3cm"><draw:text-box><text:p>{line}</text:p></draw:text-box></draw:frame></draw:page>'
            for i, line in enumerate(text(32, 2).decode().split("\n")))
        (work / "slides.fodp").write_text(
            '<?xml version="1.0" encoding="UTF-8"?><office:document '
            'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
            'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
            'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
            'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.2" '
            'office:mimetype="application/vnd.oasis.opendocument.presentation"><office:body>'
            f'<office:presentation>{pages}</office:presentation></office:body></office:document>')
        environment = dict(os.environ, HOME=str(work / "home"))
        for source, kind in (("letter.txt", "doc"), ("budget.csv", "xls"), ("slides.fodp", "ppt")):
            subprocess.run(["soffice", "--headless", "--convert-to", kind, "--outdir", str(work), str(work / source)],
                           check=True, env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            (out / (pathlib.Path(source).stem + "." + kind)).write_bytes((work / f"{pathlib.Path(source).stem}.{kind}").read_bytes())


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
    sector_aligned_pdf(out)
    qpdf_variants(out)
    D, S = zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED
    (out / "archive.zip").write_bytes(zip_bytes(
        [("notes/a.txt", text(9, 40), D), ("notes/b.txt", text(10, 30), S), ("c.bin", bytes(range(256)) * 8, D)]))
    (out / "streamed.zip").write_bytes(zip_bytes([("log.txt", text(11, 50), D), ("more.txt", text(12, 20), D)],
                                                 stream=True))
    content_types = (b'<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
                     b'content-types"><Override PartName="/word/document.xml" ContentType="application/'
                     b'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
    sector_aligned_docx(out, content_types)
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
    sqlite_databases(out)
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
    office_documents(out)
    # A picture stored in a ZIP, its data on a sector boundary (a 30-byte header and a 482-byte
    # name): the carver meets its start inside the open ZIP.
    (out / "nested.zip").write_bytes(zip_bytes(
        [("p" * 478 + ".jpg", (out / "photo.jpg").read_bytes(), S), ("after.txt", text(15, 10), D)]))


if __name__ == "__main__":
    main(pathlib.Path(sys.argv[1]))
