#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class TForm1;

// The About dialog: the program's name, version and maker.
class TForm3 : public QDialog {
    Q_OBJECT

public:
    explicit TForm3(TForm1& form1);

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

private:
    TForm1& form1_;
};
