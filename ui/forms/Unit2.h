#pragma once

#include <QDialog>

#include "config/PreferencesFields.h"
#include "ui/forms/PreferencesHost.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollBar;

// The Preferences dialog, over `owner` (the main window). It moves values between its fields
// and the configuration file itself (change, savechange) and keeps every set's edits until Save
// writes them or Cancel drops them; its title shows when edits are pending ("*Preferences"),
// and so does its accessible description, while its accessible name stays "Preferences".
// The controls carry their names (RadioButton1 ... Button2, Label1 ... Label7) as object names.
class TForm2 : public QDialog {
    Q_OBJECT

public:
    TForm2(PreferencesHost host, QWidget* owner);

public slots:
    // Shows set 1 with what the file holds, every earlier edit forgotten, then the dialog,
    // modal to its owner.
    void open() override;
    // Escape and the window manager close the dialog the way Cancel does.
    void reject() override;

private:
    void ScrollBar1Change();
    void Button1Click();
    void Button2Click();

    // Fills every field for the set the scroll bar shows.
    void change();
    // Writes every set with pending edits, the shown one included.
    void savechange();
    lunvestra::PreferencesFields Fields() const;
    void Edited();
    void ShowPending();

    PreferencesHost host_;
    lunvestra::PreferencesMapping mapping_;
    bool filling_ = false;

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
    QButtonGroup* viewGroup_ = nullptr;
};
