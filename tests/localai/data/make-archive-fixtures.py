#!/usr/bin/env python3
# Writes the runtime archives of this folder. Their entry names are bytes that are not UTF-8: such
# a name can be written to disk but not named again through text, so a folder holding it could
# not be removed by name once the archive was refused.
import io
import os
import tarfile

here = os.path.dirname(os.path.abspath(__file__))
odd = (b'\xff' * 13).decode('utf-8', 'surrogateescape')


def archive(name, entries):
    with tarfile.open(os.path.join(here, name), 'w:gz', format=tarfile.GNU_FORMAT,
                      encoding='utf-8', errors='surrogateescape') as tar:
        for path, kind, payload in entries:
            info = tarfile.TarInfo(path)
            info.mtime = 1_700_000_000
            if kind == 'file':
                info.mode = 0o755
                info.size = len(payload)
                tar.addfile(info, io.BytesIO(payload))
            elif kind == 'dir':
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
                tar.addfile(info)


library = b'\x7fELF' + bytes(range(256)) * 40
# A runtime's library under a folder whose name is 13 bytes of 0xFF, then an entry that is refused.
archive('name-not-utf8-then-refused.tgz', [
    ('bin/ollama', 'file', b'#!/bin/sh\necho runtime\n'),
    (odd + '/lib/libggml.so.1.0', 'file', library),
    ('../escaped', 'file', b'x'),
])
# The same name in an archive that is otherwise sound.
archive('name-not-utf8.tgz', [
    ('bin/ollama', 'file', b'#!/bin/sh\necho runtime\n'),
    (odd + '/lib/libggml.so.1.0', 'file', library),
])
# A folder named in Latin-1 ("café"), as an archive made on an older system may name one.
archive('folder-not-utf8.tgz', [
    ('bin/ollama', 'file', b'#!/bin/sh\necho runtime\n'),
    (b'share/caf\xe9'.decode('utf-8', 'surrogateescape'), 'dir', None),
])
