#pragma once

#include <QString>

#include <functional>

class QWidget;

// The standard error box for every error that escapes a handler.
class ErrorBox {
public:
    // Replaces the modal box, e.g. in tests; an empty hook restores it.
    using Hook = std::function<void(const QString& text)>;
    static void SetHook(Hook hook);

    // The message with a full stop appended when its last character's code lies above that of
    // "." (so "!", " " and "." get none).
    static QString Text(const QString& message);

    static void Show(const QString& message);

    // Runs `handler`; an error escaping it is shown and the program goes on.
    static bool Guard(const std::function<void()>& handler);
};
