/*
 * Shows a small fixed-size About box with three labels and an OK button. The button, Enter pressed
 * on it, and reject() all end in Button4Click(), which finishes the dialog.
 */
#include "ui/forms/Unit3.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "ui/common/FormFont.h"
#include "ui/forms/ErrorBox.h"

namespace {

QLabel* MakeLabel(QWidget* parent, const QString& text, int left, int top)
{
    auto* label = new QLabel(text, parent);
    label->move(left, top);
    label->adjustSize();
    return label;
}

}  // namespace

TForm3::TForm3(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setWindowTitle(QStringLiteral("About"));
    // Comes before the labels, which inherit this font and are sized by it.
    setFont(FormFont());
    setFixedSize(161, 82);
    move(317, 213);

    Label1 = MakeLabel(this, QStringLiteral("Lunvestra"), 16, 8);
    // Joined to the text by literal concatenation, so LUNVESTRA_VERSION must be a string literal.
    Label2 = MakeLabel(this, QStringLiteral("Version " LUNVESTRA_VERSION), 16, 24);
    Label3 = MakeLabel(this, QStringLiteral("Lunvestra developers"), 16, 40);

    Button4 = new QPushButton(QStringLiteral("OK"), this);
    Button4->setObjectName(QStringLiteral("Button4"));
    Button4->setGeometry(53, 56, 57, 17);
    Button4->setAutoDefault(false);
    Button4->setDefault(false);
    connect(Button4, &QPushButton::clicked, this,
            [this] { ErrorBox::Guard([this] { Button4Click(); }); });
}

void TForm3::Button4Click()
{
    done(QDialog::Accepted);
}

// OK is no default button, so the button ignores Enter itself; pressed on it, Enter still
// presses it, as Space does.
void TForm3::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on the keypad carries KeypadModifier, so that one is masked out; with Shift or Ctrl
    // held, the key goes to QDialog instead.
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
        focusWidget() == Button4 && Button4->isEnabled()) {
        Button4->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Does not call QDialog::reject(), so the result is Accepted here as well.
void TForm3::reject()
{
    Button4Click();
}
