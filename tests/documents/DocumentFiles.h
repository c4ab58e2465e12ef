#pragma once

// Files that the document tests write: PDFs drawn with QPdfWriter (text pages, a page that holds
// only a picture), a small PDF written by hand that is encrypted with a password the tests do not
// know, and PNG files whose header claims any size.

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QtEndian>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPdfWriter>

#include <array>
#include <cstdint>

#include <zlib.h>

namespace DocumentFiles {

// A PDF with one page per text; an empty text leaves its page blank.
inline bool writeTextPdf(const QString& path, const QStringList& pages)
{
    QPdfWriter writer(path);
    writer.setResolution(72);
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 12));
    for (qsizetype i = 0; i < pages.size(); ++i) {
        if (i > 0 && !writer.newPage())
            return false;
        if (!pages[i].isEmpty())
            painter.drawText(QRectF(40, 40, 500, 600), Qt::TextWordWrap, pages[i]);
    }
    return painter.end();
}

// A PDF whose one page is a picture of text, as a scanner makes it: no text to select.
inline bool writeScannedPdf(const QString& path)
{
    QImage scan(400, 200, QImage::Format_RGB32);
    scan.fill(Qt::white);
    {
        QPainter ink(&scan);
        ink.setFont(QFont(QStringLiteral("DejaVu Sans"), 20));
        ink.drawText(scan.rect(), Qt::AlignCenter, QStringLiteral("Scanned words"));
    }
    QPdfWriter writer(path);
    writer.setResolution(72);
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    painter.drawImage(QPointF(40, 40), scan);
    return painter.end();
}

// A one-page PDF under the standard security handler (RC4, 40 bits), whose owner and user
// password entries belong to a password that is not given: no reader can decrypt it.
inline QByteArray encryptedPdf()
{
    QByteArray pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    QList<qsizetype> offsets;
    const auto object = [&](const QByteArray& body) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    const QByteArray content = QByteArray::fromHex("5f8a11c09e2b7d4403aa6c19e2f07b5d3c8e91");
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>");
    object("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream");
    object("<< /Filter /Standard /V 1 /R 2 /P -44"
           " /O <3a1f0c9be85d2240a6f1b07c9d3e58e21b64c0d7f29a8e3345bc7106df8e92a4>"
           " /U <c74e1a0b6f93d28e5b017ac4e9d6f3205e8ca713b4d09f62c1a85e7b3f40d29c> >>");
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1)
        + " /Root 1 0 R /Encrypt 5 0 R /ID [<8b2c51d07f3e94a6c1d8e2f0a7b63c59> <8b2c51d07f3e94a6c1d8e2f0a7b63c59>] >>\n"
        + "startxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

inline std::uint32_t crc32(const QByteArray& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline QByteArray pngChunk(const QByteArray& type, const QByteArray& data)
{
    QByteArray chunk(4, '\0');
    qToBigEndian<std::uint32_t>(std::uint32_t(data.size()), chunk.data());
    chunk += type + data;
    QByteArray crc(4, '\0');
    qToBigEndian<std::uint32_t>(crc32(type + data), crc.data());
    return chunk + crc;
}

// A PNG whose header (with a correct checksum) says `width` × `height` pixels (8-bit grey unless
// told otherwise), followed by a few bytes of image data: far too few for the size it claims.
inline QByteArray pngClaiming(std::uint32_t width, std::uint32_t height, char bitDepth = 8, char colourType = 0)
{
    QByteArray header(13, '\0');
    qToBigEndian<std::uint32_t>(width, header.data());
    qToBigEndian<std::uint32_t>(height, header.data() + 4);
    header[8] = bitDepth;
    header[9] = colourType;  // compression, filter and interlace 0
    QByteArray idat = qCompress(QByteArray(64, '\0')).mid(4);  // a zlib stream, without Qt's length prefix
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", idat)
        + pngChunk("IEND", QByteArray());
}

// A PNG of `width` × `height` pixels of one RGB colour, written row by row through zlib, so that
// no picture of that size is ever held by the test.
inline QByteArray plainColourPng(std::uint32_t width, std::uint32_t height, std::array<char, 3> rgb)
{
    QByteArray header(13, '\0');
    qToBigEndian<std::uint32_t>(width, header.data());
    qToBigEndian<std::uint32_t>(height, header.data() + 4);
    header[8] = 8;  // bit depth
    header[9] = 2;  // colour type: RGB
    QByteArray row(1 + 3 * qsizetype(width), '\0');  // filter byte 0, then the pixels
    for (qsizetype x = 0; x < qsizetype(width); ++x)
        std::copy(rgb.begin(), rgb.end(), row.begin() + 1 + 3 * x);

    z_stream stream{};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    QByteArray idat;
    std::array<unsigned char, 1 << 16> out{};
    const auto pump = [&](int flush) {
        do {
            stream.next_out = out.data();
            stream.avail_out = uInt(out.size());
            deflate(&stream, flush);
            idat.append(reinterpret_cast<const char*>(out.data()), qsizetype(out.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        stream.next_in = reinterpret_cast<Bytef*>(row.data());
        stream.avail_in = uInt(row.size());
        pump(Z_NO_FLUSH);
    }
    pump(Z_FINISH);
    deflateEnd(&stream);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", idat)
        + pngChunk("IEND", QByteArray());
}

inline bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace DocumentFiles
