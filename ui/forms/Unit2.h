#pragma once

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollBar;
class TForm1;

// The Preferences dialog. Its controls are public: the main window's change and savechange
// move values between them and the configuration file.
class TForm2 : public QDialog {
    Q_OBJECT

public:
    explicit TForm2(TForm1& form1);

    QLabel* Label7 = nullptr;
    QRadioButton* RadioButton1 = nullptr;
    QRadioButton* RadioButton2 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QScrollBar* ScrollBar1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* Edit3 = nullptr;
    QLabel* Label4 = nullptr;
    QLineEdit* Edit4 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QCheckBox* CheckBox2 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;

    void ScrollBar1Change();
    void Button1Click();
    void Button2Click();

public slots:
    // Escape and the window manager close the dialog the way Cancel does, so the main
    // window's menus are given back.
    void reject() override;

private:
    TForm1& form1_;
    QButtonGroup* viewGroup_ = nullptr;
};
