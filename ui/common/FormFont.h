#pragma once

#include <QFont>

// The font of the main window, its dialogs and the History windows.
QFont FormFont();
