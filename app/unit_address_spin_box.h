#pragma once

#include <QAbstractSpinBox>

namespace brenhollow {

/// @brief The unit address box: 0 to 255, at most three characters.
///
/// Reading takes the text as a number (0 when it is not one) and never clamps; setting clamps.
/// Leaving the box pulls a number into range, and puts back the last number it held when the
/// text is not a number, so what Write sends is what the box shows.
class UnitAddressSpinBox final : public QAbstractSpinBox
{
    Q_OBJECT
    // What Qt's accessible spin box reads and sets: screen readers and automation see and set
    // the address through these.
    Q_PROPERTY(int value READ value WRITE setValue NOTIFY valueChanged USER true)
    Q_PROPERTY(int minimum READ minimum CONSTANT)
    Q_PROPERTY(int maximum READ maximum CONSTANT)

public:
    static constexpr int kMinimum = 0;
    static constexpr int kMaximum = 255;
    static constexpr int kMaxLength = 3;
    static constexpr int kRepeatDelayMs = 400;
    static constexpr int kRepeatIntervalMs = 100;

    explicit UnitAddressSpinBox(QWidget* parent = nullptr);

    [[nodiscard]] int value() const;
    void setValue(int value);
    [[nodiscard]] static int minimum() { return kMinimum; }
    [[nodiscard]] static int maximum() { return kMaximum; }

    /// @brief What leaving the box does: a number out of range is pulled in, a text that is not
    /// a number gives way to the last number the box held. Every action that reads the
    /// address runs this first, however it was started, and takes the number it returns: the
    /// text is read once.
    int applyLeavingRules();

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

signals:
    void valueChanged(int value);

protected:
    [[nodiscard]] StepEnabled stepEnabled() const override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    [[nodiscard]] bool acceptsKey(const QKeyEvent& event) const;
    void announceValue();

    int m_lastNumber = 0;
    int m_announced = 0;
};

} // namespace brenhollow
