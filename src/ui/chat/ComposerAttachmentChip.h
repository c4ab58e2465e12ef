#pragma once

#include "chat/ImportedAttachment.h"

#include <QtWidgets/QWidget>

class AttachmentThumbnail;
class QLabel;
class SymbolButton;

// What is attached to the next message, above the composer's text field: the picture (the
// image's thumbnail, or a symbol for a clipboard text, a screen text or a document), the file name
// on one line, a line that says what goes with the message, and the button that removes it.
class ComposerAttachmentChip final : public QWidget {
    Q_OBJECT

public:
    explicit ComposerAttachmentChip(QWidget* parent = nullptr);

    void setAttachment(const ImportedAttachment& attachment);

    // What a screen reader hears as the chip appears: "Attached NAME, " and the line under the name.
    static QString announcementOf(const ImportedAttachment& attachment);
    // The line under the name: for an image that the assistant will look at it, otherwise the
    // number of characters of the text, with a note when it was cut.
    static QString detailText(const ImportedAttachment& attachment);
    // The symbol that stands for an attachment without image data.
    static QString symbolName(const ImportedAttachment& attachment);

    AttachmentThumbnail* thumbnail() const { return m_thumbnail; }
    QLabel* symbolLabel() const { return m_symbol; }
    QLabel* nameLabel() const { return m_name; }
    QLabel* detailLabel() const { return m_detail; }
    SymbolButton* removeButton() const { return m_remove; }

Q_SIGNALS:
    void removeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refreshLook();
    void elideName();

    AttachmentThumbnail* m_thumbnail;
    QLabel* m_symbol;
    QLabel* m_name;
    QLabel* m_detail;
    SymbolButton* m_remove;
    QString m_fullName;
    QString m_symbolName;
};
