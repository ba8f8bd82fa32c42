#include "ui/forms/ErrorBox.h"

#include <QApplication>
#include <QMessageBox>

#include <exception>

namespace {

ErrorBox::Hook& CurrentHook()
{
    static ErrorBox::Hook hook;
    return hook;
}

}  // namespace

void ErrorBox::SetHook(Hook hook)
{
    CurrentHook() = std::move(hook);
}

QString ErrorBox::Text(const QString& message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.') {
        return message + QLatin1Char('.');
    }
    return message;
}

void ErrorBox::Show(const QString& message)
{
    const QString text = Text(message);
    if (CurrentHook()) {
        CurrentHook()(text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), text,
                    QMessageBox::Ok, QApplication::activeWindow());
    // Messages quote file names and the operator's input.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool ErrorBox::Guard(const std::function<void()>& handler)
{
    try {
        handler();
        return true;
    } catch (const std::exception& e) {
        Show(QString::fromStdString(e.what()));
    }
    return false;
}
