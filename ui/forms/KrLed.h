#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

// One indicator row: a lamp that always shows its off colour, and a caption beside it.
class KrLed : public QWidget {
    Q_OBJECT

public:
    static constexpr int RowWidth = 177;
    static constexpr int RowHeight = 14;

    explicit KrLed(QWidget* parent = nullptr);

    QString Caption() const { return caption_; }
    void SetCaption(const QString& caption);
    QColor LedOffColor() const { return ledOffColor_; }
    void SetLedOffColor(const QColor& color);

    // The caption font: a small sans-serif face whose lines fit the 10-pixel caption box.
    static QFont CaptionFont();

    QSize sizeHint() const override { return QSize(RowWidth, RowHeight); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString caption_;
    QColor ledOffColor_;
};
