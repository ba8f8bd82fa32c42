#pragma once

class QWidget;

// The indicator rows as assistive technology meets them: `rows`, the widget that holds them, is
// a list and each row one of its items, so a screen reader tells "Set 2 bravo: no reply" with
// its place among the sixty as the arrows move the focus.
void MakeRowsAList(QWidget& rows);
