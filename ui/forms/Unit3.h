#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// The About dialog: the program's name, version and maker, over `owner` (the main window). It
// needs nothing of the window: the window gives its menu back when a dialog finishes.
class TForm3 : public QDialog {
    Q_OBJECT

public:
    explicit TForm3(QWidget* owner);

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QPushButton* Button4 = nullptr;

    void Button4Click();

public slots:
    // Escape and the window manager close the dialog the way OK does.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
