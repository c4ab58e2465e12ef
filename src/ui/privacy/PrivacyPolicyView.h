#pragma once

#include "rendering/AttributedString.h"

#include <QtCore/QStringList>
#include <QtWidgets/QDialog>

class QTextEdit;

// The sheet that shows the privacy policy inside the application: the bundled policy document
// with its inline emphasis, code and links, or, when that document is missing or unusable, a
// short built-in summary of the same promises. It reads no settings, changes nothing and contacts
// nothing.
class PrivacyPolicyView final : public QDialog {
    Q_OBJECT

public:
    // The bundled policy document.
    static const QString defaultDocumentPath;

    // `documentPath` empty: the bundled document.
    explicit PrivacyPolicyView(QWidget* parent = nullptr, const QString& documentPath = {});

    // The built-in summary, one text per paragraph.
    static const QStringList& fallbackParagraphs();
    // The text shown for the document at `path`: its lines as written with inline Markdown
    // styled, or the built-in summary as one block when the file is missing, unreadable or not
    // UTF-8.
    static AttributedString policyText(const QString& path);

    QTextEdit* textView() const { return m_text; }

private:
    QTextEdit* m_text;
};
