/*
 * Checks what the program does to its environment and arguments before the toolkit sees them,
 * using a fake in place of the real process calls. ScrubToolkitInputs changes the fake's
 * environment and the caller's argc and argv in place and returns what it removed;
 * ToolkitScrubNotice turns such names into one sentence. One test holds the list of variables in
 * the code against the one in the documentation. The last test runs Program::PrepareProcess with
 * the fake and the channel facility writing to one shared log, so that the order of the steps can
 * be read from positions in it.
 */
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <string>
#include <vector>

#include "fakes/FakeProcessCalls.h"
#include "monitor/HostSet.h"
#include "platform/ToolkitEnvironment.h"
#include "ui/Program.h"

using lunvestra::ToolkitScrubNotice;
using lunvestra::ToolkitUnsafeVariables;
using lunvestra::test::FakeProcessCalls;

namespace {

// Channels that log their opening; they are never used for an echo here.
class LoggingEchoFacility : public lunvestra::EchoFacility {
public:
    // Keeps a reference, so the log must outlive the facility. Given the same vector as the fake
    // process calls, its entries fall between theirs in the order things happen.
    explicit LoggingEchoFacility(std::vector<std::string>& log) : log_(log) {}
    std::unique_ptr<lunvestra::EchoChannel> CreateChannel(std::string&) override
    {
        log_.push_back("open channel");
        return std::make_unique<Channel>();
    }

private:
    struct Channel : lunvestra::EchoChannel {
        uint32_t SendEcho(uint32_t, const uint8_t*, uint16_t, const lunvestra::EchoOptions&,
                          uint8_t*, uint32_t, uint32_t, lunvestra::EchoReply&) override
        {
            return 0;
        }
    };
    std::vector<std::string>& log_;
};

// argv as main receives it, with storage that outlives the call.
struct Arguments {
    explicit Arguments(std::vector<std::string> words) : words_(std::move(words))
    {
        // The pointers are taken once words_ is complete. A short string keeps its characters
        // inside the string object, so growing words_ later, or copying an Arguments, would leave
        // pointers_ aimed at the wrong storage.
        for (std::string& w : words_) {
            pointers_.push_back(w.data());
        }
        // As in main, argv ends with a null pointer that argc does not count: three words give
        // four pointers and an argc of 3.
        pointers_.push_back(nullptr);
        argc = static_cast<int>(words_.size());
    }
    char** argv() { return pointers_.data(); }
    // Public and not const because the scrub lowers it through a reference; words_ keeps its full
    // size meanwhile.
    int argc = 0;

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

// What the toolkit would read or load, and what it needs to reach the desktop at all.
const std::map<std::string, std::string> kDesktopEnvironment = {
    {"QT_PLUGIN_PATH", "/home/mallory/plugins"},
    {"QT_QPA_PLATFORM_PLUGIN_PATH", "/home/mallory/platforms"},
    {"QT_QPA_PLATFORMTHEME", "mallory"},
    {"QT_STYLE_OVERRIDE", "mallory"},
    {"QT_IM_MODULE", "mallory"},
    {"QT_QPA_GENERIC_PLUGINS", "evdevmouse:/dev/input/event0"},
    {"QT_XCB_GL_INTEGRATION", "mallory"},
    {"QT_LOGGING_CONF", "/home/mallory/logging.ini"},
    {"QT_QPA_FONTDIR", "/home/mallory/fonts"},
    {"QT_VULKAN_LIB", "/home/mallory/libvulkan.so"},
    {"GTK_MODULES", "mallory"},
    {"FONTCONFIG_FILE", "/home/mallory/fonts.conf"},
    {"FONTCONFIG_PATH", "/home/mallory/fontconfig"},
    {"FONTCONFIG_SYSROOT", "/home/mallory/root"},
    {"LIBGL_DRIVERS_PATH", "/home/mallory/dri"},
    {"CANBERRA_DRIVER", "../../../../home/mallory/evil"},
    {"CANBERRA_DEVICE", "mallory"},
    {"ALSA_CONFIG_PATH", "/home/mallory/asound.conf"},
    {"ALSA_PLUGIN_DIR", "/home/mallory/alsa"},
    {"QT_QPA_PLATFORM", "xcb"},
    {"DISPLAY", ":0"},
    {"WAYLAND_DISPLAY", "wayland-0"},
    {"XAUTHORITY", "/home/mallory/.Xauthority"},
    {"QT_SCALE_FACTOR", "2"},
    {"HOME", "/home/mallory"},
    {"LANG", "de_DE.UTF-8"},
};

// The part of kDesktopEnvironment that must survive raised rights, values included. The tests
// compare whole maps, so a variable added above as harmless has to be added here too.
const std::map<std::string, std::string> kKept = {
    {"QT_QPA_PLATFORM", "xcb"},       {"DISPLAY", ":0"},
    {"WAYLAND_DISPLAY", "wayland-0"}, {"XAUTHORITY", "/home/mallory/.Xauthority"},
    {"QT_SCALE_FACTOR", "2"},         {"HOME", "/home/mallory"},
    {"LANG", "de_DE.UTF-8"},
};

}  // namespace

class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void normalStartChangesNothing();
    void raisedRightsRemoveWhatNamesCodeOrFilesAndKeepTheRest();
    void platformKeepsItsNamesAndLosesItsOptions_data();
    void platformKeepsItsNamesAndLosesItsOptions();
    void raisedRightsLeaveTheToolkitNoArguments();
    void noticeIsOneLineOnlyWhenSomethingWasRemoved();
    void documentationListsExactlyTheVariablesRemoved();
    void startUpOrdersDescriptorsChannelsDropAndScrub();
};

// The fake is left without its secure flag, so even the variables and arguments that raised rights
// would remove must pass untouched.
void StartupTest::normalStartChangesNothing()
{
    FakeProcessCalls calls;
    calls.environment = kDesktopEnvironment;
    Arguments args({"lunvestra", "-style", "fusion"});

    const std::vector<std::string> removed = ScrubToolkitInputs(calls, args.argc, args.argv());

    QVERIFY(removed.empty());
    QVERIFY(calls.environment == kDesktopEnvironment);
    QCOMPARE(args.argc, 3);
    QCOMPARE(args.argv()[1], "-style");
}

void StartupTest::raisedRightsRemoveWhatNamesCodeOrFilesAndKeepTheRest()
{
    FakeProcessCalls calls;
    calls.secure = true;
    calls.environment = kDesktopEnvironment;
    Arguments args({"lunvestra"});

    const std::vector<std::string> removed = ScrubToolkitInputs(calls, args.argc, args.argv());

    QVERIFY(calls.environment == kKept);
    // 26 variables less the 7 kept leaves 19 names to report. The loop then shows that each
    // reported name was really set and is not among the kept ones.
    QCOMPARE(removed.size(), kDesktopEnvironment.size() - kKept.size());
    for (const std::string& name : removed) {
        QVERIFY2(kDesktopEnvironment.count(name) == 1 && kKept.count(name) == 0, name.c_str());
    }
    QCOMPARE(args.argc, 1);
}

void StartupTest::platformKeepsItsNamesAndLosesItsOptions_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("kept");
    QTest::newRow("plain name") << "offscreen"
                                << "offscreen";
    // An option begins at the colon and goes with it, so a plugin name stays without the file it
    // would have read.
    QTest::newRow("file option") << "offscreen:configfile=/home/mallory/screens.json"
                                 << "offscreen";
    // Entries are separated by semicolons and cut one by one; cutting the whole value at its first
    // colon would lose "xcb".
    QTest::newRow("list") << "wayland:foo=1;xcb"
                          << "wayland;xcb";
    QTest::newRow("empty") << ""
                           << "";
}

void StartupTest::platformKeepsItsNamesAndLosesItsOptions()
{
    QFETCH(QString, value);
    QFETCH(QString, kept);
    FakeProcessCalls calls;
    calls.secure = true;
    calls.environment["QT_QPA_PLATFORM"] = value.toStdString();
    Arguments args({"lunvestra"});

    const std::vector<std::string> removed = ScrubToolkitInputs(calls, args.argc, args.argv());

    // at() throws if the variable is gone, so this also demands that the value is rewritten rather
    // than unset, even when it is empty.
    QCOMPARE(QString::fromStdString(calls.environment.at("QT_QPA_PLATFORM")), kept);
    // A variable is reported only if its value changed: "offscreen" gives 0 names,
    // "wayland:foo=1;xcb" gives 1.
    QCOMPARE(removed.size(), value == kept ? size_t{0} : size_t{1});
}

void StartupTest::raisedRightsLeaveTheToolkitNoArguments()
{
    FakeProcessCalls calls;
    calls.secure = true;
    // Covers an option with its value in a separate word as well as one joined to it by "=". All
    // go alike, since only the program name is kept.
    Arguments args({"/opt/lunvestra/lunvestra", "-platformpluginpath", "/home/mallory",
                    "-stylesheet=/home/mallory/a.qss"});

    const std::vector<std::string> removed = ScrubToolkitInputs(calls, args.argc, args.argv());

    QCOMPARE(args.argc, 1);
    QCOMPARE(args.argv()[0], "/opt/lunvestra/lunvestra");
    // The terminator moves up behind the last word left, so code that walks argv to the null
    // pointer instead of counting stops there too.
    QCOMPARE(args.argv()[1], nullptr);
    // The arguments are reported as one phrase with their number, 4 words less the program name,
    // and their text is not repeated.
    QCOMPARE(removed, std::vector<std::string>{"the 3 command-line arguments"});
}

// Nothing removed gives an empty text, one name stands alone, and of several the last is joined
// with "and", the others with commas.
void StartupTest::noticeIsOneLineOnlyWhenSomethingWasRemoved()
{
    QCOMPARE(ToolkitScrubNotice({}), "");
    QCOMPARE(ToolkitScrubNotice({"QT_PLUGIN_PATH"}),
             "lunvestra: started with raised privileges, so the toolkit ignores QT_PLUGIN_PATH.");
    QCOMPARE(
        ToolkitScrubNotice({"QT_PLUGIN_PATH", "QT_STYLE_OVERRIDE", "the command-line argument"}),
        "lunvestra: started with raised privileges, so the toolkit ignores QT_PLUGIN_PATH, "
        "QT_STYLE_OVERRIDE and the command-line argument.");
}

// The security documentation tells operators what a start with raised rights ignores: the list
// must be the one the code removes, no name more and none less.
void StartupTest::documentationListsExactlyTheVariablesRemoved()
{
    QFile readme(QStringLiteral(LUNVESTRA_SECURITY_DOC));
    // Text mode reads "\r\n" as "\n", so a blank line shows up as "\n\n" in the search below
    // whatever line ends the document has.
    QVERIFY(readme.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(readme.readAll());
    const QString intro = QStringLiteral("It removes exactly these environment variables");
    const qsizetype at = text.indexOf(intro);
    QVERIFY2(at >= 0, "no list in doc/security.md");
    // The list is the paragraph after the one with the intro: it begins behind the first blank
    // line and ends at the next. Another paragraph put in between would be taken for the list.
    const qsizetype start = text.indexOf(QStringLiteral("\n\n"), at) + 2;
    const QString block = text.mid(start, text.indexOf(QStringLiteral("\n\n"), start) - start);
    std::vector<std::string> listed;
    // Splitting at any run of white space lets the names stand in lines or columns. Anything else
    // around a name, such as a quote or a comma, would count as part of it.
    for (const QString& name :
         block.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        listed.push_back(name.toStdString());
    }
    std::vector<std::string> removed = ToolkitUnsafeVariables();
    // Order does not matter, hence the sorting, but duplicates stay, so a name listed twice in the
    // document fails the comparison.
    std::sort(listed.begin(), listed.end());
    std::sort(removed.begin(), removed.end());
    QCOMPARE(listed, removed);
}

void StartupTest::startUpOrdersDescriptorsChannelsDropAndScrub()
{
    std::vector<std::string> log;
    FakeProcessCalls calls(&log);
    calls.BeFileCapability();
    // Descriptor 1 is closed at the start, so the next descriptor opened could take its number.
    // The null device must fill exactly that gap, as the check of nullDevice below demands.
    calls.open.erase(1);
    calls.environment = {{"QT_PLUGIN_PATH", "/home/mallory/plugins"}};
    LoggingEchoFacility echo(log);
    Arguments args({"lunvestra"});
    std::string notice;

    std::unique_ptr<lunvestra::PreparedEchoFacility> prepared =
        Program::PrepareProcess(args.argc, args.argv(), notice, calls, echo);

    QCOMPARE(prepared->Remaining(), size_t{lunvestra::SetCount});
    QCOMPARE(notice,
             "lunvestra: started with raised privileges, so the toolkit ignores QT_PLUGIN_PATH.");
    QVERIFY(calls.sets == lunvestra::CapabilitySets{});
    QVERIFY(calls.noNewPrivileges);
    QCOMPARE(calls.nullDevice, std::set<int>{1});

    // Gives the position of the first such entry, or log.size() if there is none, so a missing
    // entry on the left of a comparison fails it.
    const auto at = [&](const std::string& entry) {
        return std::find(log.begin(), log.end(), entry) - log.begin();
    };
    // A reverse search finds the last entry; its distance from rend() counts from 1, hence the -
    // 1. In a log of three with the channel in the middle, 2 - 1 gives index 1.
    const auto lastChannel = log.rend() - std::find(log.rbegin(), log.rend(), "open channel") - 1;
    QCOMPARE(std::count(log.begin(), log.end(), "open channel"), lunvestra::SetCount);
    // No channel can land on descriptor 1; every channel is open before the capability goes;
    // the capability is gone before anything of the toolkit's is looked at.
    QVERIFY(at("OpenNullDevice") < at("open channel"));
    QVERIFY(lastChannel < at("SetCapabilities"));
    QVERIFY(at("SetNoNewPrivileges") < at("UnsetEnvironment QT_PLUGIN_PATH"));
}

// Runs with a QCoreApplication only, so no display or platform plugin is needed.
QTEST_GUILESS_MAIN(StartupTest)
#include "StartupTest.moc"
