#pragma once

#include <QMainWindow>
#include <QPointer>

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <set>
#include <string>

#include "config/AppPath.h"
#include "config/ConfigStore.h"
#include "config/NotifySettings.h"
#include "config/Setting.h"
#include "monitor/HistoryRecorder.h"
#include "monitor/HistoryStore.h"
#include "monitor/KeptHistory.h"
#include "monitor/OutageLog.h"
#include "monitor/PollCycle.h"
#include "monitor/Publication.h"
#include "monitor/RecentHistory.h"
#include "monitor/SoundCues.h"
#include "monitor/Transitions.h"
#include "ui/forms/IntervalTimer.h"
#include "ui/forms/MenuMachine.h"
#include "ui/forms/PreferencesHost.h"

class HistoryReads;
class HistoryWindow;
class KrLed;
class RowHints;
class ScreenFit;
class Notifier;
class QAction;
class TrayLamp;
class WindowKeeper;
class QMenu;
class TForm2;
class TForm3;

// The main window: it owns the monitor, the sixty indicator rows, the menu, the interval
// timer and the configuration store, and runs the menu's state machine.
class TForm1 : public QMainWindow, public lunvestra::SettingSink, public lunvestra::IndicatorPanel {
    Q_OBJECT

public:
    static constexpr int ClientHeight = 479;
    static constexpr int DesignedClientWidth = 544;
    // The fixed single border takes three pixels on either side of the outer widths
    // 364 and 184.
    static constexpr int View60ClientWidth = 358;
    static constexpr int View30ClientWidth = 178;

    // An empty `appDir` means the directory of the running executable.
    explicit TForm1(const std::string& appDir = {},
                    lunvestra::EchoFacility& echo = lunvestra::SystemEchoFacility(),
                    const lunvestra::Resolver& resolver = lunvestra::SystemResolver(),
                    QWidget* parent = nullptr);
    ~TForm1() override;

    void AttachDialogs(TForm3* about, TForm2* preferences);

    // The font of the window and its dialogs (FormFont()).
    static QFont FormFont();

    KrLed* Led(int k) const { return rows_[k]; }
    QWidget* ClientArea() const;
    const std::string& AppDir() const { return appDir_; }
    // What the Preferences dialog needs of this window.
    PreferencesHost ForPreferences();
    lunvestra::Monitor& TheMonitor() { return monitor_; }
    TrayLamp& Tray() const { return *tray_; }
    WindowKeeper& Keeper() const { return *keeper_; }
    lunvestra::TransitionTracker& Tracker() { return tracker_; }
    // lunvestra.db as a History window reads it to reach back past this run: every set's stored
    // cycles and figures, this run's cycles from memory while the store keeps nothing, and in
    // Health() whether history is being kept and why not. RefreshHistories() runs again once
    // each cycle is in the store.
    const lunvestra::HistorySource& StoredHistory() const { return *kept_; }
    // Tests read the store through a reader of their own (one that stalls): before any History
    // window opens.
    void ReadStoreThrough(std::shared_ptr<const lunvestra::HistorySource> store);
    // The thread the History windows read the store on.
    HistoryReads& Reads() const { return *reads_; }
    lunvestra::HistoryRecorder& Recorder() { return *recorder_; }
    Notifier& TheNotifier() const { return *notifier_; }
    lunvestra::SoundCues& Sounds() const { return *sounds_; }

    // The tray lamp's click: the program comes forward, or the main window hides when it is
    // in front already.
    // `activationToken`: what the tray handed over to bring the window forward, if anything.
    void TrayClicked(const QString& activationToken = QString());

    // Pauses notifications and sounds for `seconds` (the lamp's menu: an hour), or ends the
    // pause; the lamp, rows, log and history go on.
    void MuteAlerts(int seconds = MuteSeconds);
    void UnmuteAlerts();
    static constexpr int MuteSeconds = 3600;

    // Set k's History window, opened (or brought forward) as a double click on its row does.
    HistoryWindow* OpenHistory(int k);
    // The open History window of set k, or nullptr.
    HistoryWindow* History(int k) const;
    // Row k's tooltip as hovering shows it.
    QString RowTip(int k) const;

    QMenu* Application1 = nullptr;
    QAction* Start1 = nullptr;
    QAction* Stop1 = nullptr;
    QAction* Refresh1 = nullptr;
    QAction* Exit1 = nullptr;
    QMenu* Settings1 = nullptr;
    QAction* Preferences1 = nullptr;
    QAction* About1 = nullptr;
    IntervalTimer Timer1;

    void Start1Click();
    void Stop1Click();
    void Refresh1Click();
    void Exit1Click();
    void Preferences1Click();
    void About1Click();
    void Timer1Timer();

    // Applies the whole configuration file to the monitor.
    void setting();

    // SettingSink
    void ApplyView(int32_t view) override;
    void SetEnabled(int k, int32_t enabled) override;
    void SetTimerInterval(int32_t ms) override;
    void SetHostName(int k, const std::string& address) override;
    void SetTimeOut(int k, int32_t ms) override;
    void SetCaption(int k, const std::string& caption) override;

    // IndicatorPanel
    void SetLedColor(int k, lunvestra::Color color) override;
    std::string Caption(int k) const override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void CreateAwareness();
    // Tells the tray and the notifications what the last cycle found.
    void Aware();
    void ShowTray();
    // Sends what `alerts` tells and plays its sound, or has the service play it.
    void Tell(lunvestra::Alerts alerts);
    void Describe(int k);
    void CreateMenu();
    // The menu's commands as menu_ says.
    void ShowMenu();
    void SetClientWidth(int width);
    void PollOnce();
    void RefreshHistories();
    void stat();
    void statshow();

    lunvestra::Monitor monitor_;
    // The History windows read the cycles since Start through it; 0 while monitoring runs, else
    // the moment it stopped.
    int64_t stoppedAtMs_ = 0;
    // The latest moment this run's cycles were stamped with, which a clock set back leaves ahead.
    int64_t latestCycleMs_ = 0;
    lunvestra::RecentHistory recent_;
    MenuMachine menu_;
    std::array<KrLed*, lunvestra::SetCount + 1> rows_{};
    lunvestra::ConfigStore MyRegistry1;
    lunvestra::TAppPath AppPath1;
    std::string appDir_;
    lunvestra::OutageLog log_;
    TForm3* form3_ = nullptr;
    TForm2* form2_ = nullptr;
    // The addresses as configured; a probe replaces its own with the name it looked up.
    std::array<std::string, lunvestra::SetCount + 1> addresses_;
    // The captions' bytes as configured: the rows show them as text, outage lines carry them.
    std::array<std::string, lunvestra::SetCount + 1> captions_;
    // Whether the rows show the last cycle's states: not before the first cycle nor after Stop.
    bool rowsShowCycle_ = false;
    lunvestra::TransitionTracker tracker_;
    std::set<std::string> notifySaid_;  // what standard error was told of [Notify]
    TrayLamp* tray_ = nullptr;
    Notifier* notifier_ = nullptr;
    lunvestra::SoundSettings sound_;
    std::unique_ptr<lunvestra::SoundCues> sounds_;
    QTimer* muteEnd_ = nullptr;
    std::time_t mutedUntil_ = 0;
    WindowKeeper* keeper_ = nullptr;
    RowHints* hints_ = nullptr;
    // The rows' client area, scrolled only when the window would not fit its screen.
    QWidget* client_ = nullptr;
    ScreenFit* fit_ = nullptr;
    std::array<QPointer<HistoryWindow>, lunvestra::SetCount + 1> histories_;
    // Takes every cycle into lunvestra.db on a thread of its own.
    std::unique_ptr<lunvestra::HistoryRecorder> recorder_;
    std::shared_ptr<lunvestra::StoreReader> storeReader_;
    // What the History windows read: the store, or this run's cycles while it keeps nothing.
    std::unique_ptr<lunvestra::KeptHistory> kept_;
    // After kept_, so that it ends first: no answer of the store is joined past kept_.
    std::unique_ptr<HistoryReads> reads_;
};
