#pragma once

#include <QtWidgets/QWidget>

// The band at the top of the settings window under which content scrolled up fades out: the window
// colour, solid over the top 60 % of its 96 points and clear at its bottom. The band is counted from
// the window's top edge, so its upper part lies under the tab bar and only the rest covers the pane.
// It comes in with the first 24 points of scrolling, so a pane that is not scrolled shows its first
// rows unveiled, and every click passes through it to the controls below.
class SettingsTopFade final : public QWidget {
    Q_OBJECT

public:
    static constexpr int bandHeight = 96;
    static constexpr int fullFadeScroll = 24;

    explicit SettingsTopFade(QWidget* window);

    // Places the band: `paneTop` is where the pane starts below the window's top edge, `scrolled`
    // how far the pane under it is scrolled.
    void place(int paneTop, int scrolled);
    // How strongly the band covers the pane: 0 unscrolled, 1 from 24 points of scrolling on.
    double strength() const { return m_strength; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_paneTop = 0;
    double m_strength = 0;
};
