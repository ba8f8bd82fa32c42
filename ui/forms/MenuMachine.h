#pragma once

// Which of the main window's menus and commands are offered, worked out from what happened
// alone: the Application and Settings menus while no dialog is open, Preferences and About
// (the Settings menu) and Start and Exit only while not monitoring, Stop only while monitoring,
// and Refresh once a cycle of this run went out.
class MenuMachine {
public:
    struct Enabled {
        bool application = true;
        bool settings = true;
        bool start = true;
        bool stop = false;
        bool refresh = false;
        bool exit = true;
        friend bool operator==(const Enabled&, const Enabled&) = default;
    };

    void Started();
    void Stopped();
    void CycleWentOut();
    void DialogOpened();
    void DialogClosed();

    Enabled Now() const;

private:
    bool monitoring_ = false;
    bool cycled_ = false;
    bool dialog_ = false;
};
