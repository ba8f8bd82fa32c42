#include "ui/forms/MenuMachine.h"

void MenuMachine::Started()
{
    monitoring_ = true;
}

void MenuMachine::Stopped()
{
    monitoring_ = false;
    cycled_ = false;
}

void MenuMachine::CycleWentOut()
{
    cycled_ = true;
}

void MenuMachine::DialogOpened()
{
    dialog_ = true;
}

void MenuMachine::DialogClosed()
{
    dialog_ = false;
}

MenuMachine::Enabled MenuMachine::Now() const
{
    Enabled now;
    now.application = !dialog_;
    now.settings = !dialog_ && !monitoring_;
    now.start = !monitoring_;
    now.stop = monitoring_;
    now.refresh = cycled_;
    now.exit = !monitoring_;
    return now;
}
