#pragma once

#include <QtWidgets/QComboBox>

// A drop-down list for names that come from outside (voices, microphones, models): its width does
// not follow its longest entry, so a long name never widens the window; the chosen entry is elided
// to the box, with the whole name as its tooltip, and the open list is wide enough for whole names
// (up to the screen's width). Every entry is one line of one height, so long lists stay quick.
class ElidedComboBox final : public QComboBox {
    Q_OBJECT

public:
    // The box is wide enough for `characters` average characters.
    explicit ElidedComboBox(int characters = 24, QWidget* parent = nullptr);

    // The width the open list needs to show every entry whole, before the screen's limit.
    int wholeNamesWidth() const;

    void setModel(QAbstractItemModel* model);
    // Whether the chosen entry is shown cut short.
    bool isElided() const;
    void showPopup() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void watchModel();
    QRect textField() const;
    void updateToolTip();
    void forgetWidth() { m_wholeNamesWidth = -1; }

    mutable int m_wholeNamesWidth = -1;
};
