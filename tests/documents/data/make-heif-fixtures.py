#!/usr/bin/env python3
# Writes the HEIF test pictures of this folder. Each is built from the 64 x 64 coded tile of the
# seed tests/fuzz/corpus/heif_image/small.heic (whose first byte is the fuzz target's choice): a
# grid or overlay picture whose header ("ispe") states 64 x 64 while its own description states a
# canvas of 26,725 x 30,323 (about 3.2 GB as RGBA), and a grid whose tile states 20,000 x 20,000.
# grid-of-a-larger-tile.heic is the seed itself without its first byte. grid-of-four-tiles.heic is
# stored as phone cameras store photographs: a 2 x 2 grid of 64 x 64 tiles (four items sharing the
# one coded tile) whose 100 x 90 canvas ends inside the last row and column of tiles.
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
seed = open(os.path.join(here, '../../fuzz/corpus/heif_image/small.heic'), 'rb').read()[1:]
hvcC = seed[231:231 + 118]   # the tile's decoder configuration box
tile = seed[465:465 + 90]    # the tile's coded picture (the body of the seed's mdat)
pixi = seed[389:389 + 16]


def box(kind, body):
    return struct.pack('>I', 8 + len(body)) + kind + body


def full(kind, version, flags, body):
    return box(kind, bytes([version]) + flags.to_bytes(3, 'big') + body)


def ispe(width, height):
    return full(b'ispe', 0, 0, struct.pack('>II', width, height))


# Item 1 is the hidden tile, item 2 the primary picture derived from it (a grid or an overlay)
# whose description lies in the "idat" box, or in the file after the tile with `in_file`.
def picture(derived, description, derived_size, tile_size, in_file=False):
    ftyp = box(b'ftyp', b'heic' + b'\0\0\0\0' + b'mif1heicmiaf')
    hdlr = full(b'hdlr', 0, 0, b'\0\0\0\0pict' + b'\0' * 13)
    pitm = full(b'pitm', 0, 0, struct.pack('>H', 2))
    idat = b'' if in_file else box(b'idat', description)
    iinf = full(b'iinf', 0, 0, struct.pack('>H', 2)
                + full(b'infe', 2, 1, struct.pack('>HH', 1, 0) + b'hvc1\0')
                + full(b'infe', 2, 0, struct.pack('>HH', 2, 0) + derived + b'\0'))
    ipco = box(b'ipco', hvcC + ispe(*tile_size) + ispe(*derived_size) + pixi)
    ipma = full(b'ipma', 0, 0, struct.pack('>I', 2) + struct.pack('>HB', 1, 2) + bytes([0x81, 0x02])
                + struct.pack('>HB', 2, 2) + bytes([0x03, 0x84]))
    iprp = box(b'iprp', ipco + ipma)
    iref = full(b'iref', 0, 0, box(b'dimg', struct.pack('>HHH', 2, 1, 1)))

    def iloc(data_at):
        return full(b'iloc', 1, 0, bytes([0x44, 0x40]) + struct.pack('>H', 2)
                    + struct.pack('>HHHI', 1, 0, 0, data_at) + struct.pack('>HII', 1, 0, len(tile))
                    + struct.pack('>HHHI', 2, 0 if in_file else 1, 0, data_at + len(tile) if in_file else 0)
                    + struct.pack('>HII', 1, 0, len(description)))

    def meta(data_at):
        return full(b'meta', 0, 0, hdlr + pitm + idat + iloc(data_at) + iinf + iprp + iref)

    data_at = len(ftyp) + len(meta(0)) + 8
    return ftyp + meta(data_at) + box(b'mdat', tile + (description if in_file else b''))


def grid(width, height):  # one row, one column, 32-bit fields
    return bytes([0, 1, 0, 0]) + struct.pack('>II', width, height)


def overlay(width, height):  # white fill, 32-bit fields, the one image at 0, 0
    return bytes([0, 1]) + b'\xff\xff' * 4 + struct.pack('>IIii', width, height, 0, 0)


# Items 1 to `count` are hidden tiles sharing the seed's coded tile; item `count` + 1 is the primary
# picture, a grid of `columns` x `rows` of them whose canvas is `canvas`.
def tiled_picture(columns, rows, canvas):
    count = columns * rows
    primary = count + 1
    description = bytes([0, 0, rows - 1, columns - 1]) + struct.pack('>HH', *canvas)
    ftyp = box(b'ftyp', b'heic' + b'\0\0\0\0' + b'mif1heicmiaf')
    hdlr = full(b'hdlr', 0, 0, b'\0\0\0\0pict' + b'\0' * 13)
    pitm = full(b'pitm', 0, 0, struct.pack('>H', primary))
    idat = box(b'idat', description)
    iinf = full(b'iinf', 0, 0, struct.pack('>H', primary)
                + b''.join(full(b'infe', 2, 1, struct.pack('>HH', i, 0) + b'hvc1\0') for i in range(1, count + 1))
                + full(b'infe', 2, 0, struct.pack('>HH', primary, 0) + b'grid\0'))
    ipco = box(b'ipco', hvcC + ispe(64, 64) + ispe(*canvas) + pixi)
    ipma = full(b'ipma', 0, 0, struct.pack('>I', primary)
                + b''.join(struct.pack('>HB', i, 2) + bytes([0x81, 0x02]) for i in range(1, count + 1))
                + struct.pack('>HB', primary, 2) + bytes([0x03, 0x84]))
    iprp = box(b'iprp', ipco + ipma)
    iref = full(b'iref', 0, 0, box(b'dimg', struct.pack('>HH', primary, count)
                                   + b''.join(struct.pack('>H', i) for i in range(1, count + 1))))

    def iloc(data_at):
        return full(b'iloc', 1, 0, bytes([0x44, 0x40]) + struct.pack('>H', primary)
                    + b''.join(struct.pack('>HHHI', i, 0, 0, data_at) + struct.pack('>HII', 1, 0, len(tile))
                               for i in range(1, count + 1))
                    + struct.pack('>HHHI', primary, 1, 0, 0) + struct.pack('>HII', 1, 0, len(description)))

    def meta(data_at):
        return full(b'meta', 0, 0, hdlr + pitm + idat + iloc(data_at) + iinf + iprp + iref)

    data_at = len(ftyp) + len(meta(0)) + 8
    return ftyp + meta(data_at) + box(b'mdat', tile)


pictures = {
    'grid-canvas-beyond-its-header.heic': picture(b'grid', grid(26725, 30323), (64, 64), (64, 64)),
    'grid-canvas-in-the-file-beyond-its-header.heic':
        picture(b'grid', grid(26725, 30323), (64, 64), (64, 64), in_file=True),
    'overlay-canvas-beyond-its-header.heic': picture(b'iovl', overlay(26725, 30323), (64, 64), (64, 64)),
    'grid-tile-beyond-the-caps.heic': picture(b'grid', grid(64, 64), (64, 64), (20000, 20000)),
    'grid-of-a-larger-tile.heic': seed,
    'grid-of-four-tiles.heic': tiled_picture(2, 2, (100, 90)),
}
for name, data in pictures.items():
    with open(os.path.join(here, name), 'wb') as out:
        out.write(data)
