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

public:
    static constexpr int kMinimum = 0;
    static constexpr int kMaximum = 255;
    static constexpr int kMaxLength = 3;
    static constexpr int kRepeatDelayMs = 400;
    static constexpr int kRepeatIntervalMs = 100;

    explicit UnitAddressSpinBox(QWidget* parent = nullptr);

    [[nodiscard]] int value() const;
    void setValue(int value);

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

protected:
    [[nodiscard]] StepEnabled stepEnabled() const override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    [[nodiscard]] bool acceptsKey(const QKeyEvent& event) const;

    int m_lastNumber = 0;
};

} // namespace brenhollow
