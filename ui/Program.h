#pragma once

#include <memory>
#include <string>

#include "platform/EchoFacility.h"
#include "platform/Resolver.h"

class TForm1;
class TForm2;
class TForm3;

// The program's forms, created in start-up order: the main window (whose creation applies
// the configuration), then the About dialog, then the Preferences dialog.
class Program {
public:
    // Routes the probe's fatal report and the store's warning to message boxes.
    static void InstallMessageBoxes();

    // An empty `appDir` means the directory of the running executable.
    explicit Program(const std::string& appDir = {},
                     lunvestra::EchoFacility& echo = lunvestra::SystemEchoFacility(),
                     const lunvestra::Resolver& resolver = lunvestra::SystemResolver());
    ~Program();

    TForm1& Form1() { return *form1_; }
    TForm3& Form3() { return *form3_; }
    TForm2& Form2() { return *form2_; }

    void ShowCentred();

private:
    std::unique_ptr<TForm1> form1_;
    TForm3* form3_ = nullptr;
    TForm2* form2_ = nullptr;
};
