#pragma once

#include <QByteArray>
#include <QColor>
#include <QIcon>
#include <QImage>

// The round lamp of the indicator rows as an icon of any colour and size: the window icon,
// the tray lamp and the installed application icon all come from this one drawing.
class LampIcon {
public:
    // The lamp drawn at size px square (device pixels = size * devicePixelRatio), transparent
    // outside.
    static QImage image(const QColor& colour, int size, qreal devicePixelRatio = 1.0);
    // An icon that draws the lamp afresh at whatever size and scale it is asked for.
    static QIcon icon(const QColor& colour);
    // The same lamp as a standalone SVG document (the installed scalable icon).
    static QByteArray svg(const QColor& colour);
};
