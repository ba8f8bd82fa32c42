/*
 * Lets the user edit the settings of sixty sets through one group of fields, with a scroll bar
 * choosing the set shown. Moving the bar makes change() fill the fields from mapping_, while a
 * user's edit goes the other way, through Edited() into mapping_. Save has mapping_ write to the
 * store and then runs host_.apply; Cancel, Escape and a close discard the edits and finish the
 * dialog. The filling_ flag keeps the two directions apart, and ShowPending() follows each step
 * that can alter what is pending.
 */
#include "ui/forms/Unit2.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>

#include <utility>

#include "ui/common/FormFont.h"
#include "ui/desktop/TitleBarRoom.h"
#include "ui/forms/ErrorBox.h"
#include "ui/forms/PreferencesHost.h"

namespace {

const QString kTitle = QStringLiteral("Preferences");

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int left, int top,
                  int width)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(left, top, width, 13);
    // Replaces the width and height given above with what the text needs in the current font, so
    // those two only serve until here.
    label->adjustSize();
    label->move(left, top);
    return label;
}

template <class W>
W* Place(W* widget, const char* name, int left, int top, int width, int height)
{
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

}  // namespace

// These window flags give a title bar without a close button, leaving Save, Cancel and Escape as
// the dialog's own controls.
TForm2::TForm2(PreferencesHost host, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      host_(std::move(host))
{
    setWindowTitle(kTitle);
    // A window's accessible name follows its title; a screen reader would read the star.
    setAccessibleName(kTitle);
    // Room in Qt's own title bar for the title with its star, so edits do not widen it.
    setProperty(TitleBarRoom::WidestTitle, QString(QLatin1Char('*') + kTitle));
    // Set before the children are made: they inherit it, and MakeLabel measures each label's text
    // with it.
    setFont(FormFont());
    setFixedSize(160, 265);
    move(306, 139);

    // Created in tab order, so the focus chain follows it.
    Label7 = MakeLabel(this, "Label7", QStringLiteral("View:"), 16, 16, 26);
    RadioButton1 =
        Place(new QRadioButton(QStringLiteral("60"), this), "RadioButton1", 16, 32, 49, 17);
    RadioButton2 =
        Place(new QRadioButton(QStringLiteral("30"), this), "RadioButton2", 16, 48, 41, 17);
    viewGroup_ = new QButtonGroup(this);
    viewGroup_->addButton(RadioButton1);
    viewGroup_->addButton(RadioButton2);

    Label1 = MakeLabel(this, "Label1", QStringLiteral("Refresh/sec:"), 72, 16, 62);
    Edit1 = Place(new QLineEdit(this), "Edit1", 72, 32, 73, 21);
    Label5 = MakeLabel(this, "Label5", QStringLiteral("Set No.:"), 72, 64, 39);
    Label6 = MakeLabel(this, "Label6", QStringLiteral("1"), 120, 64, 6);

    ScrollBar1 = Place(new QScrollBar(Qt::Vertical, this), "ScrollBar1", 128, 80, 16, 153);
    // Raises the bar's initial value from 0 to 1. No slot is connected yet, so nothing is read
    // from the store during construction.
    ScrollBar1->setRange(1, 60);
    ScrollBar1->setSingleStep(1);
    ScrollBar1->setPageStep(1);
    // A scroll bar takes no keyboard focus by default; without this it could not be a stop in the
    // tab order below.
    ScrollBar1->setFocusPolicy(Qt::StrongFocus);

    Label2 = MakeLabel(this, "Label2", QStringLiteral("IP address:"), 16, 80, 53);
    Edit2 = Place(new QLineEdit(this), "Edit2", 16, 96, 105, 21);
    Label3 = MakeLabel(this, "Label3", QStringLiteral("Caption:"), 16, 120, 39);
    Edit3 = Place(new QLineEdit(this), "Edit3", 16, 136, 105, 21);
    Label4 = MakeLabel(this, "Label4", QStringLiteral("Timeout/sec:"), 16, 160, 63);
    Edit4 = Place(new QLineEdit(this), "Edit4", 16, 176, 105, 21);

    CheckBox1 =
        Place(new QCheckBox(QStringLiteral("Logging:"), this), "CheckBox1", 16, 200, 97, 17);
    CheckBox2 = Place(new QCheckBox(QStringLiteral("Set:"), this), "CheckBox2", 16, 216, 97, 17);
    for (QCheckBox* box : {CheckBox1, CheckBox2}) {
        // Puts the box to the right of its text.
        box->setLayoutDirection(Qt::RightToLeft);
    }

    Button1 = Place(new QPushButton(QStringLiteral("Save"), this), "Button1", 16, 240, 57, 17);
    Button2 = Place(new QPushButton(QStringLiteral("Cancel"), this), "Button2", 85, 240, 57, 17);
    for (QPushButton* button : {Button1, Button2}) {
        // Push buttons in a dialog are auto-default, so Enter typed in a field would otherwise
        // press one of them.
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    // Each field is named by the label above it, for assistive technology.
    const std::pair<QLabel*, QWidget*> labelled[] = {
        {Label1, Edit1}, {Label5, ScrollBar1}, {Label2, Edit2}, {Label3, Edit3}, {Label4, Edit4}};
    for (const auto& [label, field] : labelled) {
        label->setBuddy(field);
        field->setAccessibleName(label->text());
    }
    // The view's buttons say only "60" and "30"; their label above them says what of.
    for (QRadioButton* view : {RadioButton1, RadioButton2}) {
        view->setAccessibleName(Label7->text() + QLatin1Char(' ') + view->text());
    }

    QWidget* order[] = {RadioButton1, RadioButton2, Edit1,     ScrollBar1, Edit2,  Edit3,
                        Edit4,        CheckBox1,    CheckBox2, Button1,    Button2};
    for (size_t i = 1; i < std::size(order); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }

    connect(ScrollBar1, &QScrollBar::valueChanged, this,
            [this] { ErrorBox::Guard([this] { ScrollBar1Change(); }); });
    // textChanged also fires when change() sets a text, unlike textEdited, so Edited() has to
    // check filling_.
    for (QLineEdit* edit : {Edit1, Edit2, Edit3, Edit4}) {
        connect(edit, &QLineEdit::textChanged, this, [this] { Edited(); });
    }
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
             RadioButton1, RadioButton2, CheckBox1, CheckBox2}) {
        connect(button, &QAbstractButton::toggled, this, [this] { Edited(); });
    }
    connect(Button1, &QPushButton::clicked, this,
            [this] { ErrorBox::Guard([this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this,
            [this] { ErrorBox::Guard([this] { Button2Click(); }); });
}

void TForm2::open()
{
    mapping_.Discard();
    // setValue emits nothing when the value stays the same. A dialog last left on set 7 is
    // refilled by the signal, but one still on set 1, as at the first opening, has to call
    // change() itself.
    if (ScrollBar1->value() != 1) {
        ScrollBar1->setValue(1);  // runs ScrollBar1Change
    } else {
        ErrorBox::Guard([this] { change(); });
    }
    QDialog::open();
}

void TForm2::ScrollBar1Change()
{
    change();
}

// When savechange() throws, apply is not reached, so a failed Save does not go on to the owner.
// Save leaves the dialog open.
void TForm2::Button1Click()
{
    savechange();
    host_.apply();
}

// The result is Accepted here too, so the dialog's result code cannot tell a Save from a Cancel.
// The fields keep their old texts until open() fills them again.
void TForm2::Button2Click()
{
    mapping_.Discard();
    ShowPending();
    // The owner gives its menus back when the dialog has finished.
    done(QDialog::Accepted);
}

void TForm2::reject()
{
    Button2Click();
}

void TForm2::change()
{
    const int p = ScrollBar1->value();
    Label6->setText(QString::number(p));
    Label6->adjustSize();

    // The bar already stands at p, but Fields() still returns what the controls held before the
    // move.
    const lunvestra::PreferencesFields fields =
        mapping_.Show(host_.store, host_.appDir, p, Fields());
    // The setters below emit the same signals as a user's edit. Without the flag, the first of
    // them would hand mapping_ a mix of old and new fields as an edit.
    filling_ = true;
    // The checked button of an exclusive group ignores setChecked(false). Going from 60 to 30,
    // this line changes nothing and the next one, checking the other button, clears it.
    RadioButton1->setChecked(fields.view60);
    RadioButton2->setChecked(fields.view30);
    Edit1->setText(QString::fromStdString(fields.refreshSeconds));
    Edit2->setText(QString::fromStdString(fields.address));
    Edit3->setText(QString::fromStdString(fields.caption));
    Edit4->setText(QString::fromStdString(fields.timeOutSeconds));
    CheckBox1->setChecked(fields.logging);
    CheckBox2->setChecked(fields.enabled);
    filling_ = false;
    ShowPending();
}

void TForm2::savechange()
{
    // Stays 0 unless Save names the set that stopped it.
    int failedSet = 0;
    try {
        mapping_.Save(host_.store, host_.appDir, Fields(), &failedSet);
    } catch (...) {
        // The field that stopped the Save is shown, with the edits of every set still there.
        if (failedSet != 0 && failedSet != ScrollBar1->value()) {
            // Runs change() before returning: if set 12 fails while set 3 is shown, the fields
            // hold set 12 by the time the error is passed on.
            ScrollBar1->setValue(failedSet);
        }
        ShowPending();
        // Passed on to the Guard around Button1Click(), which also skips apply.
        throw;
    }
    ShowPending();
}

lunvestra::PreferencesFields TForm2::Fields() const
{
    // Filled by position, so the order must stay that of the struct's members: both views,
    // refresh, address, caption, timeout, logging, enabled. Numbers go as typed text; nothing is
    // parsed here.
    return {RadioButton1->isChecked(),   RadioButton2->isChecked(),   Edit1->text().toStdString(),
            Edit2->text().toStdString(), Edit3->text().toStdString(), Edit4->text().toStdString(),
            CheckBox1->isChecked(),      CheckBox2->isChecked()};
}

void TForm2::Edited()
{
    if (filling_) {
        return;
    }
    // Hands over all the fields, not just the changed one. Switching the view toggles two buttons
    // and so comes here twice.
    mapping_.Edit(Fields());
    ShowPending();
}

void TForm2::ShowPending()
{
    const bool pending = mapping_.Pending();
    setWindowTitle(pending ? QLatin1Char('*') + kTitle : kTitle);
    setAccessibleDescription(pending ? QStringLiteral("Edits not saved yet") : QString());
}
