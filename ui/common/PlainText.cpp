#include "ui/common/PlainText.h"

#include <QTextDocument>

QString PlainTip(const QString& text)
{
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    return Qt::convertFromPlainText(text, Qt::WhiteSpacePre);
}

QString PlainTitle(const QString& text)
{
    // Qt shows a doubled mark as one literal "[*]".
    QString title = text;
    title.replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
    return title;
}
