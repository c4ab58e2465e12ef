#include "ui/privacy/BugReportSheet.h"

#include "support/Constants.h"
#include "ui/style/AccessibleControls.h"
#include "ui/style/BusyButton.h"
#include "ui/style/DialogWords.h"
#include "ui/style/PaletteFollow.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/SymbolImages.h"

#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtGui/QAccessible>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

#include <algorithm>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;
using Category = BugReportService::Category;

namespace {

constexpr int sheetWidth = 460;
constexpr int padding = 18;

QString rgba(const QColor& colour)
{
    return u"rgba(%1,%2,%3,%4)"_s.arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(colour.alphaF());
}

// The card behind the description and the address: a faint fill with a hairline edge.
QString cardStyle(const QPalette& palette)
{
    return u"background: %1; border: 0.5px solid %2; border-radius: 8px;"_s.arg(
        rgba(DesignTokens::withOpacity(DesignTokens::primary(palette), 0.055)),
        rgba(DesignTokens::withOpacity(DesignTokens::primary(palette), 0.10)));
}

// Only spaces and tabs count as blank for the Send rule; the service trims line breaks too.
bool longEnough(const QString& message)
{
    qsizetype begin = 0;
    qsizetype end = message.size();
    while (begin < end && (message[begin] == u' ' || message[begin] == u'\t'))
        ++begin;
    while (end > begin && (message[end - 1] == u' ' || message[end - 1] == u'\t'))
        --end;
    return end - begin >= 5;
}

// The category segments are one choice of four: assistive technology reads each as a radio
// button (checked or not), whose press chooses it, rather than as a check box of its own.
constexpr char exclusiveChoiceProperty[] = "exclusiveChoice";

class ChoiceSegmentAccessible final : public QAccessibleWidget {
public:
    explicit ChoiceSegmentAccessible(QPushButton* segment) : QAccessibleWidget(segment, QAccessible::RadioButton) {}

    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? segment()->text() : QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = segment()->isChecked();
        return state;
    }

    QStringList actionNames() const override { return {pressAction()}; }

    void doAction(const QString& name) override
    {
        if (name == pressAction() && segment()->isEnabled())
            segment()->click();
    }

private:
    QPushButton* segment() const { return static_cast<QPushButton*>(widget()); }
};

QAccessibleInterface* choiceSegmentFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("QPushButton") && object && object->property(exclusiveChoiceProperty).toBool())
        return new ChoiceSegmentAccessible(static_cast<QPushButton*>(object));
    return nullptr;
}

void installChoiceSegmentFactory()
{
    static const bool installed = [] {
        QAccessible::installFactory(choiceSegmentFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

QLabel* symbolLabel(const QString& symbol, double points, const QColor& colour)
{
    auto* label = new QLabel;
    label->setPixmap(SymbolImages::pixmap(symbol, points, colour, label->devicePixelRatioF()));
    label->setFixedSize(int(points + 2), int(points + 2));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace

BugReportSheet::BugReportSheet(BugReportService& service, QWidget* parent) : QDialog(parent), m_service(service)
{
    setObjectName(u"bugReportSheet"_s);
    setWindowTitle(u"Report a problem"_s);
    // Its words are read as it opens, not again when it comes back from the save chooser.
    DialogWords::readOnce(*this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(14);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto* title = new QLabel(u"Report a problem"_s);
    title->setObjectName(u"title"_s);
    title->setFont(DesignTokens::systemFont(15, QFont::DemiBold));
    layout->addWidget(title);

    // The form, and in its place once the report went out, the done view.
    m_form = buildForm();
    m_form->setFixedWidth(sheetWidth - 2 * padding);
    layout->addWidget(m_form);
    m_doneView = buildDone();
    m_doneView->setFixedWidth(sheetWidth - 2 * padding);
    m_doneView->hide();
    layout->addWidget(m_doneView);

    connect(&m_service, &BugReportService::isSendingChanged, this, &BugReportSheet::syncService);
    connect(&m_service, &BugReportService::lastErrorChanged, this, &BugReportSheet::syncService);
    syncService();
    syncPreview();
    setShowDetails(false);
}

BugReportSheet* BugReportSheet::present(BugReportService& service, QWidget* parent)
{
    auto* sheet = new BugReportSheet(service, parent ? parent->window() : nullptr);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
    return sheet;
}

QString BugReportSheet::prompt(Category category)
{
    switch (category) {
    case Category::broken:
        return u"What did you do, and what went wrong? What did you expect instead?"_s;
    case Category::confusing:
        return u"What was unclear or hard to figure out?"_s;
    case Category::suggestion:
        return u"What would you like Lumaret to do?"_s;
    case Category::other:
        return u"Tell us what's on your mind."_s;
    }
    return {};
}

QWidget* BugReportSheet::buildForm()
{
    auto* form = new QWidget;
    form->setObjectName(u"form"_s);
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    const QPalette& colours = palette();

    auto* intro = new QLabel(u"Thanks for helping make "_s + QString::fromUtf16(Constants::displayName)
                             + u" better. Tell us what happened; the more specific, the faster we can fix it."_s);
    intro->setObjectName(u"introduction"_s);
    intro->setWordWrap(true);
    intro->setFont(DesignTokens::systemFont(11.5));
    intro->setStyleSheet(u"color: %1;"_s.arg(rgba(DesignTokens::secondary(colours))));
    layout->addWidget(intro);

    // One joined control with a segment per category.
    auto* segments = new QWidget;
    segments->setObjectName(u"categories"_s);
    auto* segmentLayout = new QHBoxLayout(segments);
    segmentLayout->setContentsMargins(0, 0, 0, 0);
    segmentLayout->setSpacing(0);
    // The four titles share the sheet's width in proportion to their length, in a font small enough
    // that each fits whole.
    const QFont segmentFont = DesignTokens::systemFont(11);
    // A style sheet takes the palette's colours when applied: it is applied again at each change of
    // appearance.
    // Followed on the enclosing view: a widget under a style sheet keeps the palette it was given.
    PaletteFollow::onChange(*this, [this, segments] {
        segments->setStyleSheet(PaletteFollow::segmentedSheet(palette(), u"category-broken"_s, u"category-other"_s, 4));
    });
    m_categories = new QButtonGroup(this);
    m_categories->setExclusive(true);
    installChoiceSegmentFactory();
    for (std::size_t i = 0; i < BugReportService::allCategories.size(); ++i) {
        const Category category = BugReportService::allCategories[i];
        // Marked before its text is set: a change of text is announced, which makes its accessible
        // interface once and for good.
        auto* segment = new QPushButton;
        segment->setProperty(exclusiveChoiceProperty, true);
        segment->setText(BugReportService::title(category));
        segment->setObjectName(u"category-"_s + BugReportService::toRaw(category));
        segment->setCheckable(true);
        segment->setAutoDefault(false);
        segment->setChecked(category == m_category);
        segment->setFont(segmentFont);
        segment->setMinimumWidth(QFontMetrics(segmentFont).horizontalAdvance(segment->text()) + 10);
        segmentLayout->addWidget(segment, QFontMetrics(segmentFont).horizontalAdvance(segment->text()));
        m_categories->addButton(segment, int(i));
    }
    connect(m_categories, &QButtonGroup::idClicked, this,
            [this](int id) { setCategory(BugReportService::allCategories[std::size_t(id)]); });
    layout->addWidget(segments);

    m_message = new QPlainTextEdit;
    m_message->setObjectName(u"description"_s);
    m_message->setFont(DesignTokens::systemFont(12.5));
    m_message->setFixedHeight(110);
    m_message->setTabChangesFocus(true);
    m_message->setPlaceholderText(prompt(m_category));
    m_message->setAccessibleName(u"Description"_s);
    m_message->setStyleSheet(u"QPlainTextEdit { %1 padding: 4px; }"_s.arg(cardStyle(colours)));
    connect(m_message, &QPlainTextEdit::textChanged, this, [this] {
        syncPreview();
        syncSendEnabled();
    });
    layout->addWidget(m_message);

    auto* contactBox = new QWidget;
    auto* contactLayout = new QVBoxLayout(contactBox);
    contactLayout->setContentsMargins(0, 0, 0, 0);
    contactLayout->setSpacing(3);
    m_contactCaption = new QLabel;
    m_contactCaption->setObjectName(u"contactCaption"_s);
    m_contactCaption->setFont(DesignTokens::systemFont(10.5));
    m_contactCaption->setStyleSheet(u"color: %1;"_s.arg(rgba(DesignTokens::secondary(colours))));
    contactLayout->addWidget(m_contactCaption);
    m_contact = new QLineEdit;
    m_contact->setObjectName(u"contact"_s);
    m_contact->setPlaceholderText(u"you@example.com"_s);
    // Named by its caption, whichever the caption says.
    m_contactCaption->setBuddy(m_contact);
    m_contact->setFont(DesignTokens::systemFont(12));
    m_contact->setStyleSheet(u"QLineEdit { %1 padding: 6px 10px; }"_s.arg(cardStyle(colours)));
    connect(m_contact, &QLineEdit::textChanged, this, &BugReportSheet::syncPreview);
    contactLayout->addWidget(m_contact);
    layout->addWidget(contactBox);

    // A disclosure of the preview below, as the Settings ones are: it says Expanded or Collapsed.
    // Made one before its text is set: setting a text has Qt make the button's accessible interface.
    m_detailsToggle = new QPushButton;
    AccessibleControls::makeDisclosure(*m_detailsToggle);
    m_detailsToggle->setText(u"What gets sent"_s);
    m_detailsToggle->setObjectName(u"detailsToggle"_s);
    m_detailsToggle->setFlat(true);
    m_detailsToggle->setAutoDefault(false);
    m_detailsToggle->setCursor(Qt::PointingHandCursor);
    m_detailsToggle->setFont(DesignTokens::systemFont(11, QFont::Medium));
    m_detailsToggle->setStyleSheet(u"QPushButton { border: none; padding: 0; text-align: left; color: %1; }"_s.arg(
        rgba(DesignTokens::secondary(colours))));
    connect(m_detailsToggle, &QAbstractButton::toggled, this, &BugReportSheet::setShowDetails);
    layout->addWidget(m_detailsToggle, 0, Qt::AlignLeft);

    m_details = new QWidget;
    m_details->setObjectName(u"details"_s);
    auto* detailsLayout = new QVBoxLayout(m_details);
    detailsLayout->setContentsMargins(0, 0, 0, 0);
    detailsLayout->setSpacing(12);
    m_preview = new QPlainTextEdit;
    m_preview->setObjectName(u"preview"_s);
    m_preview->setReadOnly(true);
    m_preview->setAccessibleName(u"Report preview"_s);
    m_preview->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono = DesignTokens::systemFont(10.5);
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(u"monospace"_s);
    m_preview->setFont(mono);
    m_preview->setMaximumHeight(120);
    m_preview->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_preview->setStyleSheet(u"QPlainTextEdit { background: %1; border: none; border-radius: 8px; padding: 4px; color: %2; }"_s
                                 .arg(rgba(DesignTokens::withOpacity(DesignTokens::strongFill(colours), 0.35)),
                                      rgba(DesignTokens::secondary(colours))));
    detailsLayout->addWidget(m_preview);
    auto* note = new QLabel(u"Your conversations, files, and keys are never included."_s);
    note->setObjectName(u"previewNote"_s);
    note->setFont(DesignTokens::systemFont(10));
    note->setStyleSheet(u"color: %1;"_s.arg(rgba(DesignTokens::tertiary(colours))));
    detailsLayout->addWidget(note);
    layout->addWidget(m_details);

    m_errorRow = new QWidget;
    m_errorRow->setObjectName(u"errorRow"_s);
    auto* errorLayout = new QHBoxLayout(m_errorRow);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->setSpacing(6);
    errorLayout->addWidget(symbolLabel(u"exclamationmark.triangle.fill"_s, 11, DesignTokens::warning()), 0,
                           Qt::AlignTop);
    m_errorText = new QLabel;
    m_errorText->setObjectName(u"error"_s);
    m_errorText->setTextFormat(Qt::PlainText);
    m_errorText->setWordWrap(true);
    m_errorText->setFont(DesignTokens::systemFont(11));
    m_errorText->setStyleSheet(u"color: %1;"_s.arg(rgba(DesignTokens::warning())));
    errorLayout->addWidget(m_errorText, 1);
    layout->addWidget(m_errorRow);

    // A build with nowhere to send reports says what it offers instead.
    m_noSendingRow = new QWidget;
    m_noSendingRow->setObjectName(u"noSendingRow"_s);
    auto* noSendingLayout = new QHBoxLayout(m_noSendingRow);
    noSendingLayout->setContentsMargins(0, 0, 0, 0);
    noSendingLayout->setSpacing(6);
    noSendingLayout->addWidget(symbolLabel(u"info.circle"_s, 11, DesignTokens::secondary(colours)), 0, Qt::AlignTop);
    auto* noSending = new QLabel(BugReportService::notConfiguredText());
    noSending->setObjectName(u"noSending"_s);
    noSending->setWordWrap(true);
    noSending->setFont(DesignTokens::systemFont(11));
    noSending->setStyleSheet(u"color: %1;"_s.arg(rgba(DesignTokens::secondary(colours))));
    noSendingLayout->addWidget(noSending, 1);
    layout->addWidget(m_noSendingRow);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(u"Cancel"_s);
    m_cancel->setObjectName(u"cancel"_s);
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(m_cancel);
    m_send = new QPushButton(u"Send"_s);
    m_send->setObjectName(u"send"_s);
    m_send->setDefault(true);
    m_send->setMinimumWidth(64);
    // The label gives way to a small busy bar while the report is on its way.
    auto* sendLayout = new QHBoxLayout(m_send);
    sendLayout->setContentsMargins(10, 0, 10, 0);
    m_sending = new QProgressBar;
    m_sending->setObjectName(u"sendingIndicator"_s);
    m_sending->setRange(0, 0);
    m_sending->setTextVisible(false);
    m_sending->setFixedSize(36, 6);
    m_sending->hide();
    sendLayout->addWidget(m_sending, 0, Qt::AlignCenter);
    // Send keeps the keyboard while the report goes out (its text gives way to the spinner, so it
    // is named), and what came of it is heard.
    m_send->setAccessibleName(u"Send"_s);
    connect(&BusyButton::of(*m_send), &BusyButton::started, this, &BugReportSheet::sendReport);
    buttons->addWidget(m_send);
    m_copy = new QPushButton(u"Copy Report"_s);
    m_copy->setObjectName(u"copyReport"_s);
    m_copy->setAutoDefault(false);
    connect(&BusyButton::of(*m_copy), &BusyButton::started, this, &BugReportSheet::copyReport);
    buttons->addWidget(m_copy);
    m_save = new QPushButton(u"Save Report\u2026"_s);
    m_save->setObjectName(u"saveReport"_s);
    connect(&BusyButton::of(*m_save), &BusyButton::started, this, &BugReportSheet::saveReport);
    buttons->addWidget(m_save);
    layout->addLayout(buttons);
    return form;
}

QWidget* BugReportSheet::buildDone()
{
    auto* done = new QWidget;
    done->setObjectName(u"doneView"_s);
    auto* layout = new QVBoxLayout(done);
    layout->setContentsMargins(0, 12, 0, 12);
    layout->setSpacing(10);
    layout->addWidget(symbolLabel(u"checkmark.seal.fill"_s, 34, QColor(0x34, 0xC7, 0x59)), 0, Qt::AlignHCenter);
    m_doneText = new QLabel;
    m_doneText->setObjectName(u"confirmation"_s);
    m_doneText->setWordWrap(true);
    // It may name the file the report was saved to: outside text, shown as it is.
    m_doneText->setTextFormat(Qt::PlainText);
    m_doneText->setAlignment(Qt::AlignHCenter);
    m_doneText->setFont(DesignTokens::systemFont(12.5));
    m_doneText->setStyleSheet(u"color: %1;"_s.arg(rgba(DesignTokens::secondary(palette()))));
    layout->addWidget(m_doneText);
    m_done = new QPushButton(u"Done"_s);
    m_done->setObjectName(u"done"_s);
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(m_done, 0, Qt::AlignHCenter);
    return done;
}

QString BugReportSheet::previewText() const
{
    const QString message = m_message->toPlainText();
    return m_service.reportText(m_category, message.isEmpty() ? u"(your description)"_s : message,
                                m_contact->text());
}

void BugReportSheet::setCategory(Category category)
{
    m_category = category;
    m_categories->button(int(std::find(BugReportService::allCategories.begin(),
                                       BugReportService::allCategories.end(), category)
                             - BugReportService::allCategories.begin()))
        ->setChecked(true);
    m_message->setPlaceholderText(prompt(category));
    syncPreview();
}

void BugReportSheet::setShowDetails(bool show)
{
    m_showDetails = show;
    // The header's check is what it tells a screen reader (Expanded or Collapsed).
    m_detailsToggle->setChecked(show);
    m_details->setVisible(show);
    m_detailsToggle->setIcon(SymbolImages::icon(show ? u"chevron.down"_s : u"chevron.right"_s,
                                                DesignTokens::secondary(palette()), SymbolImages::Weight::semibold));
    m_detailsToggle->setIconSize(QSize(9, 9));
}

void BugReportSheet::syncPreview()
{
    m_preview->setPlainText(previewText());
}

void BugReportSheet::syncService()
{
    const bool configured = m_service.isConfigured();
    // A build with nowhere to send reports says so before anything is typed, and offers to save or
    // copy the report in place of Send.
    m_noSendingRow->setVisible(!configured);
    m_send->setVisible(configured);
    m_save->setVisible(!configured);
    m_copy->setVisible(!configured);
    m_send->setDefault(configured);
    m_save->setDefault(!configured);
    // A build that sends nothing names what the report holds, not what leaves.
    m_detailsToggle->setText(configured ? u"What gets sent"_s : u"What the report holds"_s);
    // Nobody can reply to a report this build never sends: the address only goes into the report.
    m_contactCaption->setText(configured ? u"Email (optional, only if you'd like a reply)"_s
                                         : u"Email (optional, written into the report)"_s);
    std::optional<QString> error = configured ? m_service.lastError() : m_saveError;
    m_errorText->setText(error.value_or(QString()));
    m_errorRow->setVisible(error.has_value());
    const bool sending = m_service.isSending();
    m_sending->setVisible(sending);
    m_send->setText(sending ? QString() : u"Send"_s);
    syncSendEnabled();
}

void BugReportSheet::syncSendEnabled()
{
    const bool written = longEnough(m_message->toPlainText());
    // Enabled while the report goes out: busy, it ignores presses and keeps the keyboard.
    m_send->setEnabled(m_service.isConfigured() && (m_service.isSending() || written));
    m_save->setEnabled(written);
    m_copy->setEnabled(written);
}

QString BugReportSheet::reportFileName(const QDateTime& at)
{
    return QString::fromUtf16(Constants::displayName).toLower() + u"-report-"_s + at.toString(u"yyyy-MM-dd-HHmm"_s)
           + u".txt"_s;
}

void BugReportSheet::saveReport()
{
    if (!m_save->isEnabled())
        return;
    // The report as it is now, the text the preview shows.
    const QString text = m_service.reportText(m_category, m_message->toPlainText(), m_contact->text()) + u'\n';
    const ExportFile::Request request{reportFileName(QDateTime::currentDateTime()), u"Text (*.txt)"_s, u"txt"_s,
                                      u"The report, to attach to an email."_s, u"Save Report"_s, u"Save"_s};
    const QPointer<BugReportSheet> weak(this);
    BusyButton::of(*m_save).start();
    const QString path = m_chooseLocation ? m_chooseLocation(request) : QString();
    if (!weak)
        return;
    if (path.isEmpty()) {
        BusyButton::of(*m_save).finish({});
        return;
    }
    m_saveError = ExportFile::writeText(path, text);
    if (m_saveError) {
        m_saveError = u"The report could not be saved: "_s + *m_saveError;
        syncService();
        BusyButton::of(*m_save).finish(*m_saveError);
        return;
    }
    showDone(ExportFile::savedText(path) + u". Attach it to an email to send it."_s, *m_save);
}

void BugReportSheet::copyReport()
{
    if (!m_copy->isEnabled())
        return;
    BusyButton::of(*m_copy).start();
    QGuiApplication::clipboard()->setText(m_service.reportText(m_category, m_message->toPlainText(), m_contact->text()));
    showDone(u"The report is on the clipboard. Paste it into an email to send it."_s, *m_copy);
}

void BugReportSheet::showDone(const QString& text)
{
    m_sent = true;
    m_saveError.reset();
    m_doneText->setText(text);
    m_form->hide();
    m_doneView->show();
    m_done->setDefault(true);
    m_done->setFocus();
}

void BugReportSheet::showDone(const QString& text, QAbstractButton& pressed)
{
    showDone(text);
    // What the sheet now shows is heard after "Done", which has the keyboard.
    BusyButton::of(pressed).finish(text, m_done);
}

void BugReportSheet::sendReport()
{
    if (!m_send->isEnabled() || m_service.isSending())
        return;
    // The entries as they are now; later typing does not change the report on its way.
    const QPointer<BugReportSheet> weak(this);
    BusyButton::of(*m_send).start(u"Sending\u2026"_s);
    m_service.send(m_category, m_message->toPlainText(), m_contact->text(), [weak](bool sent) {
        // Read once: the sheet cannot go between this check and its use on this thread.
        BugReportSheet* const sheet = weak.data();
        if (!sheet)
            return;
        if (!sent) {
            BusyButton::of(*sheet->m_send).finish(sheet->m_service.lastError().value_or(QString()));
            return;
        }
        sheet->showDone(!sheet->m_service.hasEndpoint()
                            ? u"Your mail app opened with the report; press send there and it's on its way."_s
                            : u"Thanks, your report is on its way."_s,
                        *sheet->m_send);
    });
}
