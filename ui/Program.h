#pragma once

#include <memory>
#include <string>

#include "config/HostFamilies.h"
#include "platform/EchoFacility.h"
#include "platform/PreparedEcho.h"
#include "platform/ProcessRights.h"
#include "platform/Resolver.h"

class TForm1;
class TForm2;
class TForm3;

// The program's forms, created in start-up order: the main window (whose creation applies
// the configuration), then the About dialog, then the Preferences dialog.
class Program {
public:
    // What start-up does before the application object exists, in this order: descriptors 0
    // to 2 made sure of; every echo channel the probes will use opened, while the program may
    // still hold CAP_NET_RAW; every capability dropped, so that no toolkit plugin ever runs
    // with one; and, when the program was started with raised rights, the toolkit's unsafe
    // inputs removed from the environment and `argv`, which `notice` then tells of (else it is
    // empty). The probes take the channels from the result; ICMPv6 ones are opened for the
    // sets of `ipv6` alone. Throws Error when a step fails.
    static std::unique_ptr<lunvestra::PreparedEchoFacility> PrepareProcess(
        int& argc, char** argv, std::string& notice,
        lunvestra::ProcessCalls& calls = lunvestra::SystemProcessCalls(),
        lunvestra::EchoFacility& echo = lunvestra::SystemEchoFacility(),
        lunvestra::Ipv6Demand ipv6 = {});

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
