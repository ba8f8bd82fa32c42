/*
 * Shows the program in the desktop's tray over D-Bus, with no toolkit tray widget. One adaptor
 * answers hosts from the item's stored state, another turns a QMenu into a numbered layout. Show()
 * stores new state first and then signals the change, so a host that reads the properties back
 * finds the new values. Registration runs asynchronously: ask whether a watcher exists, register
 * with it, ask it for a host; the results meet in SetState(), which tells listeners. Answers from
 * before a newer registration are dropped by an attempt counter, and clicks are queued so that
 * their D-Bus call returns first.
 */
#include "ui/desktop/StatusNotifierItem.h"

#include <QAction>
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QImage>
#include <QMenu>
#include <QtEndian>

#include <utility>

#include "ui/desktop/LampIcon.h"

namespace {

// Also the name of the watcher's interface, which is why the calls below pass it twice.
const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString WatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString ItemPath = QStringLiteral("/StatusNotifierItem");
// Hosts learn this path from the item's Menu property, so the menu object must be registered under
// the same one.
const QString MenuPath = QStringLiteral("/MenuBar");

// One icon size as the item's properties carry it: width, height, ARGB32 in network order.
struct SniPixmap {
    int width = 0;
    int height = 0;
    // Holds width * height * 4 bytes, row after row from the top, without padding.
    QByteArray argb;
};
using SniPixmaps = QList<SniPixmap>;

// The order in which the operators stream these fields is the wire format, (sa(iiay)ss);
// reordering them breaks hosts.
struct SniToolTip {
    QString iconName;
    SniPixmaps pixmaps;
    QString title;
    QString body;
};

// One menu entry and its children, as com.canonical.dbusmenu lays them out.
struct MenuLayout {
    int id = 0;
    QVariantMap properties;
    QList<MenuLayout> children;
};

// An item's id with its properties, or with the names of those it lost.
template <typename T>
struct MenuItemAnd {
    int id = 0;
    T value;
};
using MenuItemProperties = MenuItemAnd<QVariantMap>;
using MenuItemRemovals = MenuItemAnd<QStringList>;

// The structure brackets make one D-Bus struct of the two fields: (ia{sv}) for properties, (ias)
// for removed names.
template <typename T>
QDBusArgument& operator<<(QDBusArgument& out, const MenuItemAnd<T>& in)
{
    out.beginStructure();
    out << in.id << in.value;
    out.endStructure();
    return out;
}

// Qt's type registration needs a reading operator beside the writing one, even for types that are
// only sent. It must take the fields in the order they were written.
template <typename T>
const QDBusArgument& operator>>(const QDBusArgument& in, MenuItemAnd<T>& out)
{
    in.beginStructure();
    in >> out.id >> out.value;
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const SniPixmap& in)
{
    out.beginStructure();
    out << in.width << in.height << in.argb;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, SniPixmap& out)
{
    in.beginStructure();
    in >> out.width >> out.height >> out.argb;
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const SniToolTip& in)
{
    out.beginStructure();
    out << in.iconName << in.pixmaps << in.title << in.body;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, SniToolTip& out)
{
    in.beginStructure();
    in >> out.iconName >> out.pixmaps >> out.title >> out.body;
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const MenuLayout& in)
{
    out.beginStructure();
    out << in.id << in.properties;
    // A D-Bus signature cannot contain itself, so children travel as an array of variants, and the
    // struct is (ia{sv}av) at whatever depth.
    out.beginArray(qMetaTypeId<QDBusVariant>());
    for (const MenuLayout& child : in.children) {
        out << QDBusVariant(QVariant::fromValue(child));
    }
    out.endArray();
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, MenuLayout& out)
{
    in.beginStructure();
    in >> out.id >> out.properties;
    in.beginArray();
    while (!in.atEnd()) {
        QDBusVariant child;
        in >> child;
        // The variant holds a child still in marshalled form; the cast runs this same operator on
        // it, and so descends the tree.
        out.children << qdbus_cast<MenuLayout>(child.variant());
    }
    in.endArray();
    in.endStructure();
    return in;
}

// Draws the lamp in several sizes, so that the host can pick the one nearest its panel's height.
SniPixmaps Pixmaps(const QColor& colour)
{
    SniPixmaps pixmaps;
    for (int size : {16, 22, 24, 32, 48}) {
        // This format gives one 32-bit value per pixel with alpha on top and colours not
        // premultiplied, which the pixel loop relies on.
        const QImage image = LampIcon::image(colour, size).convertToFormat(QImage::Format_ARGB32);
        SniPixmap pixmap{image.width(), image.height(), {}};
        // Sized from the image itself, so the bytes agree with the width and height sent beside
        // them: 16 by 16 takes 1024 bytes.
        pixmap.argb.resize(image.width() * image.height() * 4);
        auto* out = reinterpret_cast<uchar*>(pixmap.argb.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x, out += 4) {
                // Puts alpha first whatever the machine's byte order: 0xFF102030 is written as FF
                // 10 20 30.
                qToBigEndian(line[x], out);
            }
        }
        pixmaps << pixmap;
    }
    return pixmaps;
}

}  // namespace

// The macro specialises a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(SniPixmap)
Q_DECLARE_METATYPE(SniToolTip)
Q_DECLARE_METATYPE(MenuLayout)
Q_DECLARE_METATYPE(MenuItemProperties)
Q_DECLARE_METATYPE(MenuItemRemovals)

// The menu over com.canonical.dbusmenu: the QMenu's actions, numbered from 1 in their order,
// under the root 0. Only the ids of the layout last read are valid.
class StatusNotifierMenu : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ Version)
    Q_PROPERTY(QString TextDirection READ TextDirection)
    Q_PROPERTY(QString Status READ Status)
    Q_PROPERTY(QStringList IconThemePath READ IconThemePath)

public:
    // The menu is borrowed, not owned: it must live as long as hosts can call this object.
    StatusNotifierMenu(QObject* object, QMenu* menu, QDBusConnection bus)
        : QDBusAbstractAdaptor(object), menu_(menu), bus_(std::move(bus))
    {
    }

    uint Version() const { return 3; }
    QString TextDirection() const { return QStringLiteral("ltr"); }
    QString Status() const { return QStringLiteral("normal"); }
    QStringList IconThemePath() const { return {}; }

    // Must be called after the menu's actions change. The revision goes up before the signal, so a
    // host that then calls GetLayout() gets the announced number; the first change announces 2.
    // Parent 0 means that everything under the root is to be read again.
    void Changed()
    {
        ++revision_;
        emit LayoutUpdated(revision_, 0);
    }

public slots:
    // Qt sends the return value as the first output and the reference parameter as the second. An
    // unknown id gets a layout with that id and no properties, not an error.
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   MenuLayout& layout)
    {
        // The filter is ignored: the caller gets the full set of properties.
        Q_UNUSED(propertyNames);
        // Takes the snapshot against which the other methods resolve ids until the next layout is
        // read.
        actions_ = menu_->actions();
        layout = {};
        layout.id = parentId;
        if (parentId == 0) {
            layout.properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
            // Depth 0 asks for the root alone; any other value, -1 for no limit included, gives
            // the single level there is.
            if (recursionDepth != 0) {
                for (int i = 0; i < actions_.size(); ++i) {
                    // Ids are list positions plus one, as 0 is the root: the third action gets id
                    // 3, and Action(3) finds it at index 2.
                    layout.children << MenuLayout{i + 1, Properties(actions_[i]), {}};
                }
            }
        } else if (QAction* action = Action(parentId)) {
            layout.properties = Properties(action);
        }
        return revision_;
    }

    QList<MenuItemProperties> GetGroupProperties(const QList<int>& ids,
                                                 const QStringList& propertyNames)
    {
        Q_UNUSED(propertyNames);
        QList<MenuItemProperties> list;
        // Unknown ids are left out of the answer: with four actions in the snapshot, asking for 2
        // and 9 returns only 2.
        for (int id : ids) {
            if (QAction* action = Action(id)) {
                list << MenuItemProperties{id, Properties(action)};
            }
        }
        return list;
    }

    // An unknown item or property is an error answered at once: an empty variant cannot be
    // sent, and the caller would wait for the bus's timeout instead.
    QDBusVariant GetProperty(int id, const QString& name, const QDBusMessage& message)
    {
        QString error;
        QVariant value;
        if (QAction* action = Action(id)) {
            value = Properties(action).value(name);
            // A name missing from the map gives an invalid variant; asking a separator for its
            // "label" ends here.
            if (!value.isValid()) {
                error = QStringLiteral("menu item %1 has no property \"%2\"").arg(id).arg(name);
            }
        } else {
            error = QStringLiteral("no menu item %1").arg(id);
        }
        if (!error.isEmpty()) {
            // Stops Qt from also sending the return value, so the error is the call's one reply.
            message.setDelayedReply(true);
            bus_.send(message.createErrorReply(QDBusError::InvalidArgs, error));
        }
        return QDBusVariant(value);
    }

    void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp)
    {
        Q_UNUSED(data);
        Q_UNUSED(timestamp);
        // Other events, such as hovering, need no action.
        if (eventId != QLatin1String("clicked")) {
            return;
        }
        // The menu may have changed since the host read it; a stale id does nothing.
        QAction* action = Action(id);
        if (action && action->isEnabled() && menu_->actions().contains(action)) {
            // Handled after the call is answered: a handler may open a dialog.
            QMetaObject::invokeMethod(action, &QAction::trigger, Qt::QueuedConnection);
        }
    }

    bool AboutToShow(int id)
    {
        Q_UNUSED(id);
        // False tells the host that the layout it holds need not be read again; changes are
        // announced by Changed().
        return false;
    }

signals:
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    QAction* Action(int id) const
    {
        // The root's 0, negative ids and those past the snapshot give null, so callers must check.
        // Before the first GetLayout() the list is empty and no id is valid.
        return id >= 1 && id <= actions_.size() ? actions_[id - 1] : nullptr;
    }

    // Qt marks a mnemonic with "&" ("&&" is an ampersand), dbusmenu with "_" ("__").
    static QString Label(const QString& text)
    {
        // For example, "&Open log_file" becomes "_Open log__file", and "A && B" becomes "A & B".
        QString label;
        for (qsizetype i = 0; i < text.size(); ++i) {
            // An "&" at the very end marks nothing and is copied as it stands.
            if (text[i] == QLatin1Char('&') && i + 1 < text.size()) {
                // The increment consumes the character after the "&", so the loop does not see it
                // again.
                label += text[++i] == QLatin1Char('&') ? QStringLiteral("&")
                                                       : QString(QLatin1Char('_')) + text[i];
            } else if (text[i] == QLatin1Char('_')) {
                label += QLatin1String("__");
            } else {
                label += text[i];
            }
        }
        return label;
    }

    static QVariantMap Properties(const QAction* action)
    {
        QVariantMap properties;
        // A separator is told by its type and carries no label.
        if (action->isSeparator()) {
            properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
        } else {
            properties.insert(QStringLiteral("label"), Label(action->text()));
        }
        properties.insert(QStringLiteral("enabled"), action->isEnabled());
        properties.insert(QStringLiteral("visible"), action->isVisible());
        return properties;
    }

    QMenu* menu_;
    // Needed for the error replies that GetProperty() sends itself.
    QDBusConnection bus_;
    QList<QAction*> actions_;
    uint revision_ = 1;
};

// org.kde.StatusNotifierItem over the item's state.
class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ Category)
    Q_PROPERTY(QString Id READ Id)
    Q_PROPERTY(QString Title READ Title)
    Q_PROPERTY(QString Status READ Status)
    Q_PROPERTY(int WindowId READ WindowId)
    Q_PROPERTY(QString IconName READ Empty)
    Q_PROPERTY(QList<SniPixmap> IconPixmap READ IconPixmap)
    Q_PROPERTY(QString OverlayIconName READ Empty)
    Q_PROPERTY(QList<SniPixmap> OverlayIconPixmap READ NoPixmaps)
    Q_PROPERTY(QString AttentionIconName READ Empty)
    Q_PROPERTY(QList<SniPixmap> AttentionIconPixmap READ IconPixmap)
    Q_PROPERTY(QString AttentionMovieName READ Empty)
    Q_PROPERTY(SniToolTip ToolTip READ ToolTip)
    Q_PROPERTY(bool ItemIsMenu READ ItemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ Menu)

public:
    // The item is the adaptor's parent, which both exports it with the item and deletes it with
    // the item.
    explicit StatusNotifierItemAdaptor(StatusNotifierItem* item)
        : QDBusAbstractAdaptor(item), item_(item)
    {
    }

    QString Category() const { return QStringLiteral("ApplicationStatus"); }
    QString Id() const { return QStringLiteral("lunvestra"); }
    QString Title() const { return QStringLiteral("Lunvestra"); }
    QString Status() const { return item_->Status(); }
    int WindowId() const { return 0; }
    // Shared by the icon name properties: without a theme name the host falls back to the pixmaps.
    QString Empty() const { return {}; }
    SniPixmaps IconPixmap() const
    {
        // Hosts may read two properties served from here after one change, so the images are drawn
        // once per colour. While the item's colour is still a default QColor it equals the cache's
        // initial one, and the list is empty.
        if (pixmapsColour_ != item_->Colour()) {
            pixmapsColour_ = item_->Colour();
            pixmaps_ = Pixmaps(pixmapsColour_);
        }
        return pixmaps_;
    }
    SniPixmaps NoPixmaps() const { return {}; }
    SniToolTip ToolTip() const
    {
        return {QString(), {}, item_->ToolTipTitle(), item_->ToolTipBody()};
    }
    // False asks the host to send Activate on a plain click instead of opening the menu.
    bool ItemIsMenu() const { return false; }
    QDBusObjectPath Menu() const { return QDBusObjectPath(MenuPath); }

public slots:
    void Activate(int x, int y)
    {
        Q_UNUSED(x);
        Q_UNUSED(y);
        // Takes the token out, as it is good for one activation: a later click that brings none
        // must not reuse it.
        const QString token = std::exchange(item_->token_, QString());
        // Queued, so the host has its answer before a handler opens a window; the call is dropped
        // if the item is destroyed first.
        QMetaObject::invokeMethod(
            item_, [item = item_, token] { emit item->Activated(token); }, Qt::QueuedConnection);
    }
    void SecondaryActivate(int x, int y) { Activate(x, y); }
    void ContextMenu(int x, int y)
    {
        QMetaObject::invokeMethod(
            item_, [item = item_, where = QPoint(x, y)] { emit item->ContextMenuAsked(where); },
            Qt::QueuedConnection);
    }
    void Scroll(int delta, const QString& orientation)
    {
        // Accepted without effect, so a host that forwards the wheel gets a normal reply, not an
        // unknown-method error.
        Q_UNUSED(delta);
        Q_UNUSED(orientation);
    }
    // Sent by the host just before Activate on Wayland: the token lets the window come
    // forward.
    void ProvideXdgActivationToken(const QString& token) { item_->token_ = token; }

signals:
    // Apart from NewStatus, these carry no value: the host reads the matching property again.
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    StatusNotifierItem* item_;
    // Mutable because the const property getter fills the cache.
    mutable QColor pixmapsColour_;
    mutable SniPixmaps pixmaps_;
};

StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, QMenu* menu, QObject* parent)
    : QObject(parent), bus_(std::move(bus))
{
    // Has to come before the objects are exported: Qt cannot marshal properties or arguments of
    // types it does not know.
    qDBusRegisterMetaType<SniPixmap>();
    qDBusRegisterMetaType<SniPixmaps>();
    qDBusRegisterMetaType<SniToolTip>();
    qDBusRegisterMetaType<MenuLayout>();
    qDBusRegisterMetaType<MenuItemProperties>();
    qDBusRegisterMetaType<QList<MenuItemProperties>>();
    qDBusRegisterMetaType<MenuItemRemovals>();
    qDBusRegisterMetaType<QList<MenuItemRemovals>>();

    adaptor_ = new StatusNotifierItemAdaptor(this);
    // Exporting an object publishes all its adaptors, so the menu needs an object of its own; on
    // the item, both interfaces would appear at both paths.
    auto* menuObject = new QObject(this);
    menu_ = new StatusNotifierMenu(menuObject, menu, bus_);
    // Keeps the names apart when one process makes several items: process 4711 gets names ending
    // in -4711-1, then -4711-2.
    static int items = 0;
    service_ = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                   .arg(QCoreApplication::applicationPid())
                   .arg(++items);
    // The name and objects come before any registration, since a host may read the properties as
    // soon as it hears of the item.
    bus_.registerService(service_);
    bus_.registerObject(ItemPath, this, QDBusConnection::ExportAdaptors);
    bus_.registerObject(MenuPath, menuObject, QDBusConnection::ExportAdaptors);

    // Set up before asking for the present owner, so a watcher that starts in between is not
    // missed.
    watcher_ = new QDBusServiceWatcher(WatcherService, bus_,
                                       QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                WatcherOwnerChanged(owner);
            });
    // A new host leads to a fresh registration, which ends in AskHost(); when one leaves, only
    // that question is needed, as others may remain.
    bus_.connect(WatcherService, WatcherPath, WatcherService,
                 QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(Register()));
    bus_.connect(WatcherService, WatcherPath, WatcherService,
                 QStringLiteral("StatusNotifierHostUnregistered"), this, SLOT(AskHost()));

    // The service watcher reports later changes only, so the present state has to be asked for,
    // without blocking the constructor.
    auto* call = new QDBusPendingCallWatcher(
        bus_.interface()->asyncCall(QStringLiteral("NameHasOwner"), WatcherService), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* c) {
        const QDBusPendingReply<bool> owned = *c;
        if (!owned.isError() && owned.value()) {
            Register();
        } else {
            // Also taken when the question fails: listeners then learn that there is no tray
            // instead of waiting.
            SetState(false, false);
        }
        c->deleteLater();
    });
}

StatusNotifierItem::~StatusNotifierItem()
{
    // Taken off the bus while the adaptors still exist; as children they are deleted later, by
    // QObject's destructor.
    bus_.unregisterObject(ItemPath);
    bus_.unregisterObject(MenuPath);
    bus_.unregisterService(service_);
}

QString StatusNotifierItem::Status() const
{
    // "Passive" is never reported, as hosts may hide an item in that state.
    return attention_ ? QStringLiteral("NeedsAttention") : QStringLiteral("Active");
}

void StatusNotifierItem::Show(const QColor& colour, const QString& title, const QString& body,
                              bool attention)
{
    auto* adaptor = adaptor_;
    // Unchanged values send nothing, so calling this repeatedly with the same state causes no bus
    // traffic.
    if (colour != colour_) {
        colour_ = colour;
        emit adaptor->NewIcon();
        // Both icon properties read the same pixmaps, so the host has to refresh both.
        emit adaptor->NewAttentionIcon();
    }
    if (title != title_ || body != body_) {
        title_ = title;
        body_ = body;
        emit adaptor->NewToolTip();
    }
    if (attention != attention_) {
        attention_ = attention;
        emit adaptor->NewStatus(Status());
    }
}

void StatusNotifierItem::MenuChanged()
{
    menu_->Changed();
}

void StatusNotifierItem::WatcherOwnerChanged(const QString& owner)
{
    // A watcher that went or was replaced has forgotten the item.
    SetState(false, false);
    // An empty owner means the watcher left; there is nobody to register with until the next
    // change.
    if (!owner.isEmpty()) {
        Register();
    }
}

void StatusNotifierItem::Register()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        WatcherService, WatcherPath, WatcherService, QStringLiteral("RegisterStatusNotifierItem"));
    call << service_;
    // Raised before CallWatcher() copies it, so this call's answer counts and earlier ones do not:
    // an answer to attempt 3 that arrives during attempt 4 is dropped.
    ++attempt_;
    CallWatcher(call, [this](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ErrorMessage) {
            SetState(false, false);
            return;
        }
        // Only noted here; SetState() announces it once AskHost() has its answer, as a watcher
        // without a host shows nothing.
        registered_ = true;
        AskHost();
    });
}

void StatusNotifierItem::AskHost()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        WatcherService, WatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    call << WatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    CallWatcher(call, [this](const QDBusMessage& reply) {
        // The property comes wrapped in a D-Bus variant. An error or empty reply leaves an invalid
        // QVariant, whose toBool() is false, so it counts as no host.
        const QVariant host =
            reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                ? qvariant_cast<QDBusVariant>(reply.arguments().first()).variant()
                : QVariant();
        // The member is read when the answer arrives, so a registration that completed meanwhile
        // is kept.
        SetState(registered_, host.toBool());
    });
}

// Calls the watcher; `answered` runs only when no newer registration began meanwhile.
void StatusNotifierItem::CallWatcher(const QDBusMessage& call,
                                     std::function<void(const QDBusMessage&)> answered)
{
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, attempt = attempt_, answered = std::move(answered)](QDBusPendingCallWatcher* c) {
                c->deleteLater();
                // AskHost() does not raise the counter, so several of its answers may be handled
                // within one attempt, the last one standing.
                if (attempt == attempt_) {
                    answered(c->reply());
                }
            });
}

void StatusNotifierItem::SetState(bool registered, bool hostShown)
{
    // Must be read before the flags are overwritten, or no change would be seen.
    const bool was = InTray();
    const bool knew = std::exchange(known_, true);
    registered_ = registered;
    hostShown_ = hostShown;
    // The first result is announced even if it is "not in the tray", so listeners can tell that
    // from "not known yet". A second SetState(false, false) in a row is silent.
    if (InTray() != was || !knew) {
        emit InTrayChanged();
    }
}

#include "StatusNotifierItem.moc"
