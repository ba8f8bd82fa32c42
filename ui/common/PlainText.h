#pragma once

#include <QString>

// Texts from the configuration and from the user shown as they are written. Qt reads a tooltip
// or a label as rich text whenever Qt::mightBeRichText says so, and a window title's "[*]" as
// the modified mark: a caption such as <img src="/dev/zero"> would otherwise load a file.

// A tooltip text that shows `text` literally: unchanged when Qt takes it as plain text already,
// else escaped rich text that keeps its lines and blanks.
QString PlainTip(const QString& text);

// A window title that shows `text` literally, "[*]" included.
QString PlainTitle(const QString& text);
