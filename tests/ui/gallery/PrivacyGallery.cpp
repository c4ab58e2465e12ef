// The Privacy pane, its confirmations and deletion reports, the report-a-problem sheet and the
// privacy policy sheet in the view gallery.
#include "gallery/ViewGallery.h"

#include "agent/MemoryStore.h"
#include "app/SettingsRepository.h"
#include "app/SettingsStore.h"
#include "appstate/AppState.h"
#include "appstate/SettingsViewModel.h"
#include "providers/AIRequestRouter.h"
#include "support/EventLoop.h"
#include "system/BugReportService.h"
#include "system/UpdateService.h"
#include "ui/privacy/BugReportSheet.h"
#include "ui/privacy/PrivacyPolicyView.h"
#include "ui/settings/PrivacySettingsView.h"

#include <QtCore/QDir>
#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Pane pictures and the pane behind the confirmations share this width; only the height is worked
// out from the content.
constexpr int paneWidth = 620;

// Pictures the pane at its full content height, so nothing is left below a scroll edge: with a
// minimum height of 500 and a hint of 900 the picture is 620 by 900. The pane stays shown
// afterwards, so a caller that shoots it twice hides it in between.
void shootPane(ViewGallery& gallery, PrivacySettingsView& pane, const QString& name)
{
    pane.show();
    // Queued layout work has to run before the next line reads the size hint, or the height could
    // be that of the earlier content.
    QCoreApplication::processEvents();
    gallery.shot(pane, name, {paneWidth, std::max(pane.minimumHeight(), pane.sizeHint().height())});
}

// Takes the dialog as a pointer because the pane may be presenting none; that picture is then left
// out and the view carries on.
void shootDialog(ViewGallery& gallery, QMessageBox* dialog, const QString& name)
{
    if (!dialog)
        return;
    gallery.shot(*dialog, name);
}

// Options for a report service that starts no other program: opening a URL only returns `opens`,
// so the caller decides whether sending succeeds. The flag is captured by value because the
// function object outlives this call.
BugReportService::Options reportOptions(bool opens)
{
    BugReportService::Options options;
    options.supportAddress = u"help@example.org"_s;
    // Fixed details keep the pictures alike from one computer to the next. The last one is the
    // folder that also begins the path typed into the description in bugReportSheet.
    options.details = BugReportService::Details{u"1.4.0"_s, u"87"_s, u"Debian GNU/Linux 12 (bookworm)"_s, u"en_GB"_s,
                                                u"/home/robin"_s};
    options.openURL = [opens](const QUrl&) { return opens; };
    return options;
}

}  // namespace

GALLERY_VIEW(privacyPane)
{
    AppState& state = gallery.state();
    // Declared before the pane, which is built on it, so that it is destroyed after the pane.
    SettingsViewModel viewModel(state);
    PrivacySettingsView pane(viewModel);
    shootPane(gallery, pane, u"privacy-pane"_s);

    // Everything the pane can show at once: the parties open, notes, the older file, a notice of
    // the identifiers and the last check.
    state.memory().setFacts({{QUuid::createUuid(), u"Prefers tea"_s, QDateTime::currentDateTimeUtc()},
                             {QUuid::createUuid(), u"Lives in Leeds"_s, QDateTime::currentDateTimeUtc()}});
    state.settings().repository().setString(u"/home/robin/.local/share/Zaravel/Zaravel-old.store"_s,
                                            u"chatStoreLeftOldFileAt.v1"_s);
    state.updates().checkForUpdates();
    // Has to be set before resetIdentifiers(), so that the reset runs this function, which
    // finishes at once with an empty optional.
    viewModel.setIdentifierRotation([](std::stop_token) { return std::optional<QString>(); });
    viewModel.resetIdentifiers();
    // The reset need not be over when its call returns. Waiting here keeps the picture from
    // catching it half way.
    TestSupport::processEventsUntil([&] { return !viewModel.isResettingIdentifiers(); });
    pane.findChild<QToolButton*>(u"partiesToggle"_s)->click();
    // show() does nothing on a widget that is already visible. Hiding the pane first makes the
    // show() in shootPane a real second showing, after the state was filled.
    pane.hide();
    shootPane(gallery, pane, u"privacy-pane-filled"_s);
}

// A build with none of Zaravel's services (no private cloud, search service or update server): the
// parties open, each text saying what this build does.
GALLERY_VIEW(privacyPaneDefaultBuild)
{
    AppState& state = gallery.state();
    // Set before the view model and the pane exist, so both are built with the setting already in
    // place.
    state.router().setPrivateCloudPinsConfigured(false);
    SettingsViewModel viewModel(state);
    PrivacySettingsView pane(viewModel);
    pane.findChild<QToolButton*>(u"partiesToggle"_s)->click();
    shootPane(gallery, pane, u"privacy-pane-default-build"_s);
}

// Locked: the notes row says Locked, and the deletions say they ask for the login password first.
GALLERY_VIEW(privacyPaneLocked)
{
    AppState& state = gallery.state();
    // The note is recorded while the gallery is still unlocked; the lock comes only once the pane
    // is built, so the pane has to follow the change.
    state.memory().record(u"Prefers tea"_s);
    SettingsViewModel viewModel(state);
    PrivacySettingsView pane(viewModel);
    gallery.lock();
    shootPane(gallery, pane, u"privacy-pane-locked"_s);
    // Unlocks only after the picture is taken, and leaves the gallery as it was found.
    gallery.unlock();
}

// Takes the buttons in turn: click, picture the question, answer with cancel. No deletion is
// confirmed, so the questions all appear over the same state.
GALLERY_VIEW(privacyConfirmations)
{
    AppState& state = gallery.state();
    SettingsViewModel viewModel(state);
    PrivacySettingsView pane(viewModel);
    // The pane behind the questions, laid out as in Settings.
    pane.resize(paneWidth, std::max(pane.minimumHeight(), pane.sizeHint().height()));
    pane.show();
    for (const auto& [button, name] : {std::pair{u"clearNotes"_s, u"privacy-confirm-clear-notes"_s},
                                       std::pair{u"replaceIdentifiers"_s, u"privacy-confirm-identifiers"_s},
                                       std::pair{u"deleteHistory"_s, u"privacy-confirm-history"_s},
                                       std::pair{u"deleteDocuments"_s, u"privacy-confirm-documents"_s},
                                       std::pair{u"deleteEverything"_s, u"privacy-confirm-everything"_s}}) {
        auto* pushButton = pane.findChild<QPushButton*>(button);
        // click() has no effect on a disabled button, and this view adds no notes or documents
        // that there would be to delete, so the button is enabled by hand.
        pushButton->setEnabled(true);
        // This relies on the pane opening its question without blocking. A dialog run with exec()
        // would hold click() until it was answered, and the picture below would never be taken.
        pushButton->click();
        shootDialog(gallery, pane.presentedDialog(), name);
        if (QMessageBox* dialog = pane.presentedDialog())
            dialog->findChild<QPushButton*>(u"cancel"_s)->click();
        // Lets queued work from the closing dialog run before the next button is clicked.
        QCoreApplication::processEvents();
    }
}

// The reports are made from plain values by a static function, so no pane and no real deletion is
// needed. The unique pointers own the boxes. An empty `notRemoved` gives the first picture, two
// names in it the second.
GALLERY_VIEW(privacyDeletionReports)
{
    AppState::DeletionReport done;
    const std::unique_ptr<QMessageBox> complete(PrivacySettingsView::deletionReport(done));
    gallery.shot(*complete, u"privacy-deleted"_s);

    AppState::DeletionReport partial;
    partial.notRemoved = {u"voice-debug.log"_s, u"CompanionArt"_s};
    const std::unique_ptr<QMessageBox> incomplete(PrivacySettingsView::deletionReport(partial));
    gallery.shot(*incomplete, u"privacy-deleted-with-leftovers"_s);
}

GALLERY_VIEW(bugReportSheet)
{
    BugReportService service(nullptr, reportOptions(true));
    {
        // The inner block ends this sheet before the second one is made, while the service it
        // refers to lives on outside.
        BugReportSheet sheet(service);
        gallery.shot(sheet, u"bug-report"_s);
        sheet.findChild<QPlainTextEdit*>(u"description"_s)
            ->setPlainText(u"The reply stopped halfway when I attached /home/robin/Documents/notes.pdf."_s);
        sheet.findChild<QLineEdit*>(u"contact"_s)->setText(u"robin@example.org"_s);
        sheet.findChild<QPushButton*>(u"detailsToggle"_s)->click();
        gallery.shot(sheet, u"bug-report-preview"_s);
        sheet.findChild<QPushButton*>(u"send"_s)->click();
        gallery.shot(sheet, u"bug-report-done"_s);
    }
    // Here opening the URL returns false, so the same click on send leads to the failure picture.
    // A fresh sheet is used because the first has already sent its report.
    BugReportService failing(nullptr, reportOptions(false));
    BugReportSheet sheet(failing);
    sheet.findChild<QPushButton*>(u"category-suggestion"_s)->click();
    sheet.findChild<QPlainTextEdit*>(u"description"_s)->setPlainText(u"A darker theme for the sidebar, please."_s);
    sheet.findChild<QPushButton*>(u"send"_s)->click();
    gallery.shot(sheet, u"bug-report-failed"_s);
}

// This build's sheet: nowhere to send, so the report is saved as a file or copied.
GALLERY_VIEW(bugReportSheetNoAddress)
{
    BugReportService::Options options = reportOptions(true);
    options.supportAddress.clear();
    BugReportService service(nullptr, options);
    BugReportSheet sheet(service);
    gallery.shot(sheet, u"bug-report-no-address"_s);
    sheet.findChild<QPushButton*>(u"category-confusing"_s)->click();
    sheet.findChild<QPlainTextEdit*>(u"description"_s)->setPlainText(u"The lock's help text speaks of a picker I can't see."_s);
    gallery.shot(sheet, u"bug-report-no-address-written"_s);
    // Answers with a path in the temporary folder, where a file dialog would wait for a person. It
    // must be set before saveReport is clicked. A default name of report.txt would become
    // lumaret-gallery-report.txt.
    sheet.setLocationChooser([](const ExportFile::Request& request) {
        return QDir::temp().filePath(u"lumaret-gallery-"_s + request.defaultFileName);
    });
    sheet.findChild<QPushButton*>(u"saveReport"_s)->click();
    gallery.shot(sheet, u"bug-report-no-address-saved"_s);
    QFile::remove(QDir::temp().filePath(u"lumaret-gallery-"_s + BugReportSheet::reportFileName(QDateTime::currentDateTime())));
}

GALLERY_VIEW(privacyPolicy)
{
    PrivacyPolicyView summary;
    gallery.shot(summary, u"privacy-policy-summary"_s);
    // Declared before the view that is given a path inside it, so the view goes first; the folder
    // then deletes itself with its contents.
    QTemporaryDir folder;
    const QString path = folder.filePath(u"PRIVACY.md"_s);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        // A short text with one of each kind of markup to be drawn: heading, bold, italics, list,
        // link and inline code.
        file.write("# Privacy Policy\n\nLumaret keeps **your conversations on this computer**, encrypted.\n\n"
                   "- Nothing is sent to *our* servers unless you ask.\n"
                   "- Read more at [our site](https://example.org/privacy.html), or run `lumaret --help`.\n");
        // Closing flushes the buffered text to disk, so it is complete before the view is given
        // the path.
        file.close();
    }
    PrivacyPolicyView document(nullptr, path);
    gallery.shot(document, u"privacy-policy-document"_s);
}
