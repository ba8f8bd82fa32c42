#include "ui/forms/Unit1.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <vector>

#include "config/FirstRun.h"
#include "config/HostFamilies.h"
#include "config/NotifySettings.h"
#include "config/ValueText.h"
#include "monitor/RowWords.h"
#include "monitor/SoundCues.h"
#include "platform/Console.h"
#include "platform/IpAddress.h"
#include "platform/Sound.h"
#include "ui/common/FormFont.h"
#include "ui/common/QtColour.h"
#include "ui/desktop/Notifier.h"
#include "ui/desktop/TrayLamp.h"
#include "ui/desktop/WindowKeeper.h"
#include "ui/forms/ErrorBox.h"
#include "ui/forms/KrLed.h"
#include "ui/forms/MenuKeys.h"
#include "ui/forms/RowAccessibility.h"
#include "ui/forms/RowHints.h"
#include "ui/forms/ScreenFit.h"
#include "ui/forms/Unit2.h"
#include "ui/forms/Unit3.h"
#include "ui/history/HistoryReads.h"
#include "ui/history/HistoryWindow.h"

using lunvestra::SetCount;

namespace {

// A configuration value as the window shows it.
QString Shown(const std::string& bytes)
{
    return QString::fromStdString(lunvestra::DisplayText(bytes));
}

constexpr int RowPitch = 16;
constexpr int SecondColumnX = 180;

std::string AppDirOr(const std::string& appDir, const lunvestra::TAppPath& appPath)
{
    return appDir.empty() ? appPath.GetAppDir() : appDir;
}

}  // namespace

TForm1::TForm1(const std::string& appDir, lunvestra::EchoFacility& echo,
               const lunvestra::Resolver& resolver, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      monitor_(echo, resolver),
      recent_(
          monitor_.History(), [this] { return monitor_.WallNow(); },
          [this] { return stoppedAtMs_; }),
      appDir_(AppDirOr(appDir, AppPath1)),
      log_(appDir_)
{
    setWindowTitle(QStringLiteral("Lunvestra"));
    setFont(FormFont());
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);

    auto* scroll = new QScrollArea(this);
    scroll->setFocusPolicy(Qt::NoFocus);
    client_ = new QWidget;
    client_->setAutoFillBackground(true);
    MakeRowsAList(*client_);
    fit_ = new ScreenFit(*this, *scroll, *client_);
    setCentralWidget(scroll);
    for (int k = 1; k <= SetCount; ++k) {
        rows_[k] = new KrLed(client_);
        rows_[k]->setObjectName(QStringLiteral("KrLed%1").arg(k));
        if (k <= 30) {
            rows_[k]->move(0, (k - 1) * RowPitch);
        } else {
            rows_[k]->move(SecondColumnX, (k - 31) * RowPitch);
        }
    }

    hints_ =
        new RowHints([this](int k) { return RowTip(k); }, [this](int k) { OpenHistory(k); }, this);
    for (int k = 1; k <= SetCount; ++k) {
        hints_->Watch(rows_[k], k);
    }
    // Qt shows tooltips only in the active window: the rows answer a pointer that rests on
    // them while a History window, a dialog or another program has the focus.
    setAttribute(Qt::WA_AlwaysShowToolTips);

    CreateMenu();
    CreateAwareness();
    Timer1.SetEnabled(false);
    Timer1.SetInterval(1000);
    connect(&Timer1, &IntervalTimer::Timeout, this, [this] { Timer1Timer(); });
    SetClientWidth(DesignedClientWidth);

    lunvestra::HistoryRecorder::Options history;
    history.path = lunvestra::HistoryPath(appDir_);
    recorder_ = std::make_unique<lunvestra::HistoryRecorder>(std::move(history));
    storeReader_ = std::make_shared<lunvestra::StoreReader>(
        lunvestra::HistoryPath(appDir_), [this] { return recorder_->Health(); },
        [this] { return monitor_.WallNow(); });
    kept_ = std::make_unique<lunvestra::KeptHistory>(storeReader_, recent_);
    reads_ = std::make_unique<HistoryReads>();
    // A cycle's window shows it once it is in the store.
    recorder_->SetWritten([this] {
        QMetaObject::invokeMethod(
            this, [this] { RefreshHistories(); }, Qt::QueuedConnection);
    });
    monitor_.SetCycleEnd([this](const lunvestra::Monitor& monitor) {
        int32_t longest = 0;
        for (int k = 1; k <= SetCount; ++k) {
            if (monitor.SetEnabled[k] == 1) {
                longest = std::max(longest, monitor.icmp(k).TimeOut);
            }
        }
        recorder_->Cycle(monitor, addresses_, lunvestra::CycleSpanMs(Timer1.Interval(), longest));
    });

    ErrorBox::Guard([this] { FormCreate(); });
}

TForm1::~TForm1()
{
    recorder_->SetWritten({});
    // A program ended while monitoring (a signal, the session's end) ends its run here; the
    // recorder then writes what waits.
    if (Stop1 != nullptr && Stop1->isEnabled()) {
        const lunvestra::CycleTime now = monitor_.Now();
        recorder_->StopRun(now.wallMs, now.steadyMs);
    }
    // Every down notice still shown goes with the program, also when a signal ends it.
    if (notifier_ != nullptr) {
        notifier_->Flush(tracker_.Stop(), 2000);
    }
}

QFont TForm1::FormFont()
{
    return ::FormFont();
}

void TForm1::AttachDialogs(TForm3* about, TForm2* preferences)
{
    form3_ = about;
    form2_ = preferences;
    for (QDialog* dialog : {static_cast<QDialog*>(about), static_cast<QDialog*>(preferences)}) {
        // Modal to the main window only, so that the tray lamp still answers while a dialog
        // is open (it restores a dialog that was minimised).
        dialog->setWindowModality(Qt::WindowModal);
        keeper_->Watch(dialog);
        // However it closes, the menu comes back.
        connect(dialog, &QDialog::finished, this, [this] {
            menu_.DialogClosed();
            ShowMenu();
        });
    }
}

void TForm1::CreateAwareness()
{
    tray_ = new TrayLamp({Start1, Stop1, Refresh1, Exit1}, Application1->menuAction(), this);
    notifier_ = new Notifier(this);
    sounds_ = std::make_unique<lunvestra::SoundCues>(&lunvestra::MakeCanberraSound);
    keeper_ = new WindowKeeper(
        this, [this] { return Stop1->isEnabled(); }, [this] { return tray_->InTray(); }, this);
    connect(tray_, &TrayLamp::Clicked, this, &TForm1::TrayClicked);
    connect(tray_, &TrayLamp::ShowRequested, keeper_, [this] { keeper_->RestoreAll(); });
    muteEnd_ = new QTimer(this);
    muteEnd_->setSingleShot(true);
    connect(muteEnd_, &QTimer::timeout, this, &TForm1::UnmuteAlerts);
    connect(tray_, &TrayLamp::MuteToggled, this, [this] {
        if (tracker_.Muted()) {
            UnmuteAlerts();
        } else {
            MuteAlerts();
        }
    });
    for (int k = 1; k <= SetCount; ++k) {
        Describe(k);
    }
}

void TForm1::TrayClicked(const QString& activationToken)
{
    if (isVisible() && !isMinimized() && isActiveWindow() && !QApplication::activeModalWidget()) {
        hide();
    } else {
        keeper_->RestoreAll(activationToken);
    }
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (!keeper_->HandleClose(event)) {
        QMainWindow::closeEvent(event);
    }
}

void TForm1::MuteAlerts(int seconds)
{
    mutedUntil_ = QDateTime::currentSecsSinceEpoch() + seconds;
    for (const lunvestra::Notice& close : tracker_.Mute(mutedUntil_)) {
        notifier_->Send(close);
    }
    muteEnd_->start(std::chrono::seconds(seconds));
    tray_->SetMuted(true);
    ShowTray();
}

void TForm1::UnmuteAlerts()
{
    if (!tracker_.Muted()) {
        return;
    }
    muteEnd_->stop();
    Tell(tracker_.Unmute());
    tray_->SetMuted(false);
    ShowTray();
}

void TForm1::Tell(lunvestra::Alerts alerts)
{
    using Cue = lunvestra::Alerts::Cue;
    const bool down = alerts.cue == Cue::Down;
    const std::string& sound = down ? sound_.down : sound_.up;
    if (alerts.cue != Cue::None && sound_.enabled && !sound.empty()) {
        // A service that plays sounds plays it with the cycle's first notice of that kind,
        // and keeps its do-not-disturb; else the program plays it itself.
        const auto carrier = std::find_if(alerts.notices.begin(), alerts.notices.end(),
                                          [down](const lunvestra::Notice& n) {
                                              return !n.close && !n.revision && n.down == down;
                                          });
        if (carrier != alerts.notices.end() && notifier_->PlaysSound()) {
            carrier->sound = sound;
        } else {
            sounds_->Cue(sound, down ? "dialog-warning" : "complete",
                         down ? "a set going down" : "a set coming back");
        }
    }
    for (const lunvestra::Notice& notice : alerts.notices) {
        notifier_->Send(notice);
    }
}

void TForm1::ShowTray()
{
    const lunvestra::Color lamp = tracker_.LampColor();
    // Red is the lamp of a down set.
    tray_->Show(ToQColor(lamp), QString::fromStdString(tracker_.ToolTip()),
                lamp == lunvestra::clRed);
}

void TForm1::Aware()
{
    lunvestra::SetReports reports;
    for (int k = 1; k <= SetCount; ++k) {
        // The tray and the notifications show an IPv6 address in its standard form.
        reports[k] = {monitor_.States[k], rows_[k]->Caption().toStdString(),
                      lunvestra::StandardAddressText(lunvestra::DisplayText(addresses_[k]))};
    }
    const lunvestra::CycleTime now = monitor_.LastCycleTime();
    Tell(tracker_.Cycle(reports, now));
    // The timer runs on the monotonic clock, which stands still while the machine sleeps.
    if (tracker_.Muted() && now.wallMs / 1000 >= mutedUntil_) {
        UnmuteAlerts();
    }
    ShowTray();
}

// A row states its set and its state in words as well as in colour.
void TForm1::Describe(int k)
{
    int32_t state = monitor_.States[k];
    // A grey row says "disabled" from the last cycle's state, which a Save since may have made
    // untrue.
    if (!rowsShowCycle_ && state == lunvestra::ssDisabled && monitor_.SetEnabled[k] == 1) {
        state = lunvestra::ssOther;
    }
    const lunvestra::RowWords words =
        lunvestra::DescribeRow(k, rows_[k]->Caption().toStdString(), state, rowsShowCycle_);
    // Each change is an event that a screen reader reads out: only a real change is sent.
    const QString name = QString::fromStdString(words.name);
    if (rows_[k]->accessibleName() != name) {
        rows_[k]->setAccessibleName(name);
    }
}

QWidget* TForm1::ClientArea() const
{
    return client_;
}

void TForm1::CreateMenu()
{
    QMenuBar* bar = menuBar();
    bar->setNativeMenuBar(false);

    // Each "&" marks the mnemonic letter, shown underlined; the texts read as before.
    Application1 = bar->addMenu(QStringLiteral("&Application"));
    Application1->setFont(FormFont());
    Start1 = Application1->addAction(QStringLiteral("&Start"));
    Stop1 = Application1->addAction(QStringLiteral("S&top"));
    Refresh1 = Application1->addAction(QStringLiteral("&Refresh"));
    Exit1 = Application1->addAction(QStringLiteral("E&xit"));

    Settings1 = bar->addMenu(QStringLiteral("&Settings"));
    Settings1->setFont(FormFont());
    Preferences1 = Settings1->addAction(QStringLiteral("&Preferences"));
    About1 = Settings1->addAction(QStringLiteral("&About"));

    BindMenuKeys(Start1, Application1, {QKeySequence(Qt::CTRL | Qt::Key_E)});
    BindMenuKeys(Stop1, Application1, {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E)});
    BindMenuKeys(Refresh1, Application1,
                 StandardKeys(QKeySequence::Refresh, QKeySequence(Qt::Key_F5)));
    BindMenuKeys(Exit1, Application1,
                 StandardKeys(QKeySequence::Quit, QKeySequence(Qt::CTRL | Qt::Key_Q)));
    BindMenuKeys(Preferences1, Settings1,
                 StandardKeys(QKeySequence::Preferences, QKeySequence(Qt::CTRL | Qt::Key_Comma)));

    const auto handle = [this](QAction* action, void (TForm1::*handler)()) {
        connect(action, &QAction::triggered, this,
                [this, handler] { ErrorBox::Guard([this, handler] { (this->*handler)(); }); });
    };
    handle(Start1, &TForm1::Start1Click);
    handle(Stop1, &TForm1::Stop1Click);
    handle(Refresh1, &TForm1::Refresh1Click);
    handle(Exit1, &TForm1::Exit1Click);
    handle(Preferences1, &TForm1::Preferences1Click);
    handle(About1, &TForm1::About1Click);
    ShowMenu();
}

void TForm1::ShowMenu()
{
    const MenuMachine::Enabled now = menu_.Now();
    Application1->menuAction()->setEnabled(now.application);
    Settings1->menuAction()->setEnabled(now.settings);
    Start1->setEnabled(now.start);
    Stop1->setEnabled(now.stop);
    Refresh1->setEnabled(now.refresh);
    Exit1->setEnabled(now.exit);
}

void TForm1::SetClientWidth(int width)
{
    // The keyboard reaches the rows the window shows.
    for (int k = 1; k <= SetCount; ++k) {
        rows_[k]->setFocusPolicy(rows_[k]->x() < width ? Qt::StrongFocus : Qt::NoFocus);
    }
    client_->setFixedSize(width, ClientHeight);
    fit_->Apply();
}

void TForm1::FormCreate()
{
    monitor_.CycleInProgress = 0;
    lunvestra::EnsureConfigFile(MyRegistry1, appDir_);
    log_.EnsureExists();
    setting();
}

void TForm1::Start1Click()
{
    // The history tells of this run only.
    monitor_.History().Clear();
    stoppedAtMs_ = 0;
    latestCycleMs_ = 0;
    recorder_->StartRun(monitor_.Now().wallMs);
    RefreshHistories();
    hints_->Follow();
    monitor_.StartWorkers();
    Timer1.SetEnabled(true);
    menu_.Started();
    ShowMenu();
    tracker_.Start();
    notifier_->Prepare();
    ShowTray();
}

void TForm1::Stop1Click()
{
    Timer1.SetEnabled(false);
    const lunvestra::CycleTime now = monitor_.Now();
    recorder_->StopRun(now.wallMs, now.steadyMs);
    monitor_.StopWorkers();
    menu_.Stopped();
    ShowMenu();
    rowsShowCycle_ = false;
    for (int k = 1; k <= SetCount; ++k) {
        SetLedColor(k, lunvestra::clGray);
    }
    for (const lunvestra::Notice& close : tracker_.Stop()) {
        notifier_->Send(close);
    }
    ShowTray();
    stoppedAtMs_ = monitor_.WallNow();
    RefreshHistories();
    keeper_->Stopped();
}

void TForm1::Refresh1Click()
{
    PollOnce();
}

void TForm1::Exit1Click()
{
    keeper_->Ending();
    close();
}

void TForm1::Preferences1Click()
{
    menu_.DialogOpened();
    ShowMenu();
    Timer1.SetEnabled(false);
    // Modal to the main window without a loop of its own, so that the caller (a screen
    // reader's action among them) gets its answer at once.
    form2_->open();
}

void TForm1::About1Click()
{
    menu_.DialogOpened();
    ShowMenu();
    form3_->open();
}

void TForm1::Timer1Timer()
{
    PollOnce();
}

void TForm1::PollOnce()
{
    if (monitor_.CycleInProgress) {
        return;
    }
    Timer1.SetEnabled(false);
    const bool published = ErrorBox::Guard([this] { statshow(); });
    // The cycle is in the history even when its publication failed.
    latestCycleMs_ = std::max(latestCycleMs_, monitor_.LastCycleTime().wallMs);
    RefreshHistories();
    hints_->Follow();
    if (!published) {
        // The cycle has lowered its flag; once the box is closed monitoring runs on, and a
        // Stop made meanwhile keeps the timer off.
        Timer1.SetEnabled(Stop1->isEnabled());
        return;
    }
    Timer1.SetEnabled(true);
}

HistoryWindow* TForm1::OpenHistory(int k)
{
    if (!histories_[k]) {
        histories_[k] = new HistoryWindow(
            k, *kept_, *reads_, [this] { return monitor_.WallNow(); }, this);
        histories_[k]->SetLatest([this] { return latestCycleMs_; });
        histories_[k]->setAttribute(Qt::WA_DeleteOnClose);
        // This run's cycles, all of them, as the window opens.
        const lunvestra::CycleHistory& held = monitor_.History();
        const int64_t heldMs = held.Size() == 0 ? 0
                                                : held.Sample(k, held.Size() - 1).steadyMs -
                                                      held.Sample(k, 0).steadyMs;
        histories_[k]->SetRange(lunvestra::RangeCovering(heldMs + 60'000));
        histories_[k]->Refresh(rows_[k]->Caption());
        histories_[k]->PlaceBeside(*this);
    }
    histories_[k]->show();
    histories_[k]->raise();
    histories_[k]->activateWindow();
    return histories_[k];
}

void TForm1::RefreshHistories()
{
    for (int k = 1; k <= SetCount; ++k) {
        if (histories_[k]) {
            histories_[k]->Refresh(rows_[k]->Caption());
        }
    }
}

QString TForm1::RowTip(int k) const
{
    return RowToolTip(k, rows_[k]->Caption(), Shown(addresses_[k]),
                      QString::fromStdString(monitor_.icmp(k).HostIP), monitor_.History(),
                      QString::fromStdString(monitor_.NotProbedReason(k)));
}

void TForm1::statshow()
{
    monitor_.statshow(
        [this] {
            menu_.CycleWentOut();
            ShowMenu();
        },
        [this] { stat(); });
}

void TForm1::stat()
{
    // The tray and the notifications follow the rows, also when the file work after the
    // colouring fails.
    rowsShowCycle_ = true;
    try {
        lunvestra::stat(monitor_.States, *this, MyRegistry1, log_, monitor_.LastCycleTime().wallMs);
    } catch (...) {
        Aware();
        throw;
    }
    Aware();
}

PreferencesHost TForm1::ForPreferences()
{
    return {MyRegistry1, appDir_, [this] { setting(); }};
}

void TForm1::setting()
{
    lunvestra::setting(MyRegistry1, appDir_, *this);
    hints_->Follow();
    monitor_.ApplyEnabled();
    std::vector<std::string> unreadable;
    const std::array<lunvestra::AddressFamily, SetCount + 1> families =
        lunvestra::ReadHostFamilies(MyRegistry1, appDir_, &unreadable);
    for (int k = 1; k <= SetCount; ++k) {
        monitor_.icmp(k).SetFamily(families[k]);
    }
    tracker_.SetSettings(lunvestra::ReadNotifySettings(MyRegistry1, appDir_, &unreadable));
    sound_ = lunvestra::ReadSoundSettings(MyRegistry1, appDir_, &unreadable);
    // Each Save reads the sections again: a value is named only the first time.
    for (const std::string& line : unreadable) {
        if (notifySaid_.insert(line).second) {
            lunvestra::SystemConsole().ErrorLine("lunvestra: " + line);
        }
    }
}

void TForm1::ApplyView(int32_t view)
{
    if (view == 60) {
        SetClientWidth(View60ClientWidth);
    } else if (view == 30) {
        SetClientWidth(View30ClientWidth);
    }
}

void TForm1::SetEnabled(int k, int32_t enabled)
{
    monitor_.SetEnabled[k] = enabled;
}

void TForm1::SetTimerInterval(int32_t ms)
{
    Timer1.SetInterval(ms);
}

void TForm1::SetHostName(int k, const std::string& address)
{
    monitor_.icmp(k).SetHostName(address);
    addresses_[k] = address;
}

void TForm1::SetTimeOut(int k, int32_t ms)
{
    monitor_.icmp(k).TimeOut = ms;
}

void TForm1::SetCaption(int k, const std::string& caption)
{
    captions_[k] = caption;
    rows_[k]->SetCaption(Shown(caption));
    Describe(k);
}

void TForm1::SetLedColor(int k, lunvestra::Color color)
{
    rows_[k]->SetLedOffColor(ToQColor(color));
    Describe(k);
}

// What the row shows, in the bytes the file gave it when it still shows those.
std::string TForm1::Caption(int k) const
{
    return lunvestra::StoredValue(captions_[k], rows_[k]->Caption().toStdString());
}

HistoryWindow* TForm1::History(int k) const
{
    return histories_[k];
}

void TForm1::ReadStoreThrough(std::shared_ptr<const lunvestra::HistorySource> store)
{
    kept_ = std::make_unique<lunvestra::KeptHistory>(std::move(store), recent_);
}
