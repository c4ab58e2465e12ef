#pragma once

#include "rendering/AttributedString.h"

#include <QtCore/QStringList>
#include <QtWidgets/QDialog>

class QTextEdit;

// What a build has of the maker's services, for the privacy policy's built-in summary.
struct PrivacyPolicyServices {
    // The included search service (without it, a search goes only with the user's own key).
    bool builtInSearch = false;
    // The relay of the private cloud.
    bool relay = false;
    // The maker's web site, as in https://host; empty: none.
    QString makerSite;
};

// The sheet that shows the privacy policy inside the application: the bundled policy document
// with its inline emphasis, code and links, or, when that document is missing or unusable, a
// short built-in summary of the same promises. It reads no settings, changes nothing and contacts
// nothing.
class PrivacyPolicyView final : public QDialog {
    Q_OBJECT

public:
    // The bundled policy document.
    static const QString defaultDocumentPath;

    // What this build has of the maker's services; the built-in summary names only those.
    using Services = PrivacyPolicyServices;

    // `documentPath` empty: the bundled document.
    explicit PrivacyPolicyView(QWidget* parent = nullptr, const QString& documentPath = {},
                               const Services& services = {});

    // The built-in summary for a build with `services`, one text per paragraph.
    static QStringList fallbackParagraphs(const Services& services = {});
    // The text shown for the document at `path`: its lines as written with inline Markdown
    // styled, or the built-in summary as one block when the file is missing, unreadable or not
    // UTF-8.
    static AttributedString policyText(const QString& path, const Services& services = {});

    QTextEdit* textView() const { return m_text; }

private:
    QTextEdit* m_text;
};
