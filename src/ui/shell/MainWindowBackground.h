#pragma once

#include "ui/shell/BackdropView.h"

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

class BackdropLibrary;
class Clock;

// The background of the main window's full-window screens: the plain window colour, or, in the
// Gallery appearance, the backdrop picture under a thin frosted layer. Content is laid over it by
// its owner.
class MainWindowBackground final : public QWidget {
    Q_OBJECT

public:
    // The plain window colour.
    explicit MainWindowBackground(QWidget* parent = nullptr);
    // The backdrop when `gallery`, the plain colour otherwise.
    MainWindowBackground(BackdropLibrary& library, Clock& clock, bool gallery, bool reduceAnimation,
                         const QString& selection, QWidget* parent = nullptr);

    // Switches between the backdrop and the plain colour at once.
    void setGallery(bool gallery);
    void setReduceAnimation(bool reduce);
    void setSelection(const QString& selection);

    bool isGallery() const { return m_gallery; }
    // The backdrop's view while the gallery is shown.
    BackdropView* backdropView() const { return m_backdrop; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    BackdropLibrary* m_library = nullptr;
    Clock* m_clock = nullptr;
    bool m_gallery = false;
    bool m_reduceAnimation = false;
    QString m_selection;
    QPointer<BackdropView> m_backdrop;
};
