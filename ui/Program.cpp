/*
 * Brings the program up in stages: the process is prepared, reports are routed to message boxes,
 * and the forms are built and shown. The main form comes first because both dialogs are
 * constructed from it, and it gets their pointers once both exist.
 */
#include "ui/Program.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

#include "config/ConfigStore.h"
#include "monitor/HostSet.h"
#include "monitor/ICMP.h"
#include "platform/ToolkitEnvironment.h"
#include "ui/common/PlainText.h"
#include "ui/forms/Unit1.h"
#include "ui/forms/Unit2.h"
#include "ui/forms/Unit3.h"

std::unique_ptr<lunvestra::PreparedEchoFacility> Program::PrepareProcess(
    int& argc, char** argv, std::string& notice, lunvestra::ProcessCalls& calls,
    lunvestra::EchoFacility& echo, lunvestra::Ipv6Demand ipv6)
{
    // Comes first so that no channel opened next can land on descriptors 0 to 2.
    lunvestra::EnsureStandardDescriptors(calls);
    auto prepared = lunvestra::OpenChannelsThenDropCapabilities(calls, echo, lunvestra::SetCount,
                                                                ipv6.needed, ipv6.possible);
    notice = lunvestra::ToolkitScrubNotice(lunvestra::ScrubToolkitInputs(calls, argc, argv));
    return prepared;
}

void Program::InstallMessageBoxes()
{
    lunvestra::Ticmp::SetFailHandler([](const std::string& message) {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("ICMP ERROR"),
                        QString::fromStdString(message), QMessageBox::Ok | QMessageBox::Cancel);
        // Without this, Qt could take a message that looks like markup for rich text.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    });
    lunvestra::ConfigStore::SetWarningHandler(
        [](const std::string& title, const std::string& text) {
            // The text names the file.
            QMessageBox box(QMessageBox::Warning, PlainTitle(QString::fromStdString(title)),
                            QString::fromStdString(text), QMessageBox::Ok);
            // This governs the text alone; the title goes through PlainTitle instead.
            box.setTextFormat(Qt::PlainText);
            box.exec();
        });
}

Program::Program(const std::string& appDir, lunvestra::EchoFacility& echo,
                 const lunvestra::Resolver& resolver)
    : form1_(std::make_unique<TForm1>(appDir, echo, resolver))
{
    form3_ = new TForm3(form1_.get());
    form2_ = new TForm2(form1_->ForPreferences(), form1_.get());
    form1_->AttachDialogs(form3_, form2_);
}

// Defined here because unique_ptr needs the complete TForm1 to delete it.
Program::~Program() = default;

void Program::ShowCentred()
{
    // Without a screen the form is shown unmoved. A 400 by 300 frame on an area of 1920 by 1040 at
    // the origin goes to (760, 370).
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = form1_->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        form1_->move(frame.topLeft());
    }
    form1_->show();
}
