#include "ui/forms/Unit2.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>

#include <utility>

#include "ui/forms/ErrorBox.h"
#include "ui/forms/Unit1.h"

namespace {

QLabel* MakeLabel(QWidget* parent, const QString& text, int left, int top, int width)
{
    auto* label = new QLabel(text, parent);
    label->setGeometry(left, top, width, 13);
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

TForm2::TForm2(TForm1& form1)
    : QDialog(&form1, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), form1_(form1)
{
    setWindowTitle(QStringLiteral("Preferences"));
    setFont(TForm1::FormFont());
    setFixedSize(160, 265);
    move(306, 139);

    // Created in tab order, so the focus chain follows it.
    Label7 = MakeLabel(this, QStringLiteral("View:"), 16, 16, 26);
    RadioButton1 =
        Place(new QRadioButton(QStringLiteral("60"), this), "RadioButton1", 16, 32, 49, 17);
    RadioButton2 =
        Place(new QRadioButton(QStringLiteral("30"), this), "RadioButton2", 16, 48, 41, 17);
    viewGroup_ = new QButtonGroup(this);
    viewGroup_->addButton(RadioButton1);
    viewGroup_->addButton(RadioButton2);

    Label1 = MakeLabel(this, QStringLiteral("Refresh/sec:"), 72, 16, 62);
    Edit1 = Place(new QLineEdit(this), "Edit1", 72, 32, 73, 21);
    Label5 = MakeLabel(this, QStringLiteral("Set No.:"), 72, 64, 39);
    Label6 = MakeLabel(this, QStringLiteral("1"), 120, 64, 6);

    ScrollBar1 = Place(new QScrollBar(Qt::Vertical, this), "ScrollBar1", 128, 80, 16, 153);
    ScrollBar1->setRange(1, 60);
    ScrollBar1->setSingleStep(1);
    ScrollBar1->setPageStep(1);
    ScrollBar1->setFocusPolicy(Qt::StrongFocus);

    Label2 = MakeLabel(this, QStringLiteral("IP address:"), 16, 80, 53);
    Edit2 = Place(new QLineEdit(this), "Edit2", 16, 96, 105, 21);
    Label3 = MakeLabel(this, QStringLiteral("Caption:"), 16, 120, 39);
    Edit3 = Place(new QLineEdit(this), "Edit3", 16, 136, 105, 21);
    Label4 = MakeLabel(this, QStringLiteral("Timeout/sec:"), 16, 160, 63);
    Edit4 = Place(new QLineEdit(this), "Edit4", 16, 176, 105, 21);

    CheckBox1 =
        Place(new QCheckBox(QStringLiteral("Logging:"), this), "CheckBox1", 16, 200, 97, 17);
    CheckBox2 = Place(new QCheckBox(QStringLiteral("Set:"), this), "CheckBox2", 16, 216, 97, 17);
    for (QCheckBox* box : {CheckBox1, CheckBox2}) {
        box->setLayoutDirection(Qt::RightToLeft);
    }

    Button1 = Place(new QPushButton(QStringLiteral("Save"), this), "Button1", 16, 240, 57, 17);
    Button2 = Place(new QPushButton(QStringLiteral("Cancel"), this), "Button2", 85, 240, 57, 17);
    for (QPushButton* button : {Button1, Button2}) {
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
    connect(Button1, &QPushButton::clicked, this,
            [this] { ErrorBox::Guard([this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this,
            [this] { ErrorBox::Guard([this] { Button2Click(); }); });
}

void TForm2::ScrollBar1Change()
{
    form1_.change();
}

void TForm2::Button1Click()
{
    form1_.savechange();
    form1_.setting();
}

void TForm2::Button2Click()
{
    done(QDialog::Accepted);
    form1_.Settings1->menuAction()->setEnabled(true);
    form1_.Application1->menuAction()->setEnabled(true);
}

void TForm2::reject()
{
    Button2Click();
}
