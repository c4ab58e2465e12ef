#pragma once

#include <QtWidgets/QSlider>

#include <functional>

// A slider whose positions stand for other values: the number shown is the position times a scale
// (creativity 0 to 2 in tenths is positions 0 to 20 at 0.1), and its words, when given, are what a
// screen reader says for the value ("Normal" for the middle of a speaking rate). Its accessible
// value is the shown number, so an assistive tool never reads the raw position.
class ShownValueSlider final : public QSlider {
    Q_OBJECT

public:
    explicit ShownValueSlider(double scale, QWidget* parent = nullptr);

    // The words for a position; without them the value reads as the shown number.
    void setValueWords(std::function<QString(int position)> words);
    bool hasValueWords() const { return bool(m_words); }

    double scale() const { return m_scale; }
    double shownNumber(int position) const { return position * m_scale; }
    // The nearest position for a shown number, within the range.
    int positionFor(double shown) const;
    // What the value reads as: its words, or the shown number as the locale writes it.
    QString valueText() const;

protected:
    // One notch of the wheel moves one step, as an arrow key does (Qt moves three, up to a page);
    // a finer wheel or a touchpad moves a step for each notch's worth it turns.
    void wheelEvent(QWheelEvent* event) override;
    // The words read with the focus are not said again until they change.
    void focusInEvent(QFocusEvent* event) override;

private:
    double m_scale;
    int m_wheelTurned = 0;
    // The words last told to a screen reader for a move.
    QString m_wordsSaid;
    std::function<QString(int)> m_words;
};
