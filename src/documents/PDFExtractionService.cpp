#include "documents/PDFExtractionService.h"

#include "app/DocumentError.h"
#include "support/Cancellation.h"
#include "support/Log.h"

#include <poppler-qt6.h>

#include <QtCore/QFile>
#include <QtCore/QRectF>
#include <QtCore/QStringList>

#include <memory>

using namespace Qt::StringLiterals;

PDFExtractionService::PDFExtractionService() = default;

QString PDFExtractionService::extract(const QString& path, std::stop_token stop) const
{
    // A file that cannot be opened at all (gone, or not readable by this user) is told apart from
    // one the PDF reader refuses: only the first is a matter of the file's place and permissions.
    if (QFile file(path); !file.open(QIODevice::ReadOnly)) {
        Log::documents().info(u"PDF file could not be opened");
        throw DocumentError::unreadable();
    }
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document) {
        Log::documents().info(u"PDF could not be read: damaged, or not a PDF");
        throw DocumentError::damagedPDF();
    }
    if (document->isLocked()) {
        // Without its password the document's content cannot be decrypted.
        Log::documents().info(u"PDF is locked with a password");
        throw DocumentError::lockedPDF();
    }
    QStringList pages;
    const int count = document->numPages();
    for (int index = 0; index < count; ++index) {
        throwIfStopRequested(stop);
        const std::unique_ptr<Poppler::Page> page = document->page(index);
        if (!page)
            continue;
        // A null rectangle asks for the whole page.
        const QString text = page->text(QRectF());
        if (text.isNull())
            continue;
        pages.append(text);
    }
    const QString text = pages.join(u"\n\n"_s).trimmed();
    if (text.isEmpty()) {
        Log::documents().info(u"PDF contained no selectable text");
        throw DocumentError::emptyPDFText();
    }
    return text;
}
