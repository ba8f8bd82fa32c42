# Shared parts of the desktop tests, sourced by them: failing and skipping, waiting, and the
# desktop's processes, each started here and ended by its PID when the test ends.
# The sourcing script sets `tmp` (its private directory) first.

# The X servers' path sockets in a directory of this test's own (tests/support/private-x11), or
# an X server of a test beside this one can unlink the socket of ours: the script runs again
# through it before it starts anything.
if [ -z "${LUNVESTRA_PRIVATE_X11:-}" ] && [ "$(id -u)" -eq 0 ]; then
    rm -rf "$tmp"
    exec "$(cd "$(dirname "${BASH_SOURCE[0]}")/../support" && pwd)/private-x11" "$0" "$@"
fi

fail() { echo "FAIL: $*" >&2; exit 1; }
missing() {
    if [ "${CI:-}" = true ]; then fail "precondition missing: $*"; fi
    echo "SKIP: precondition missing: $*"; exit 77
}
need_tools() {
    local tool
    for tool in "$@"; do command -v "$tool" >/dev/null || missing "$tool"; done
}

# Waits up to $1 tenths of a second for the command to succeed.
until_() {
    local tenths=$1; shift
    for ((t = 0; t < tenths; t++)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
    return 1
}

# Every process the test started, ended last first; `forget PID` drops one that ended.
pids=()
# Whether process $1 is still this shell's child. One that ended was reaped at once, and its id
# may since belong to another program (a test running beside this one): that one is not signalled.
own_child() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    set -- ${stat##*) }
    [ "${2:-}" = "$$" ]
}
end_all() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        own_child "${pids[i]}" || continue
        kill "${pids[i]}" 2>/dev/null || continue
        for ((t = 0; t < 50; t++)); do own_child "${pids[i]}" || break; sleep 0.1; done
        own_child "${pids[i]}" && kill -9 "${pids[i]}" 2>/dev/null
    done
    [ -n "${KEEP_TMP:-}" ] && echo "kept $tmp" || rm -rf "$tmp"
}
forget() {
    local i
    for i in "${!pids[@]}"; do [ "${pids[i]}" = "$1" ] && unset 'pids[i]'; done
    pids=("${pids[@]}")
}

# Xvfb on a display of its own choosing, its screen $1 (1024x768x24 when not given); exports
# DISPLAY. -noreset: an X server resets when its last client leaves and drops every connection
# it accepted meanwhile, so a program starting just as a test's xdotool or xprop ended would be
# told "could not connect to display" (or openbox would not start).
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 "${1:-1024x768x24}" -nolisten tcp -noreset 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
    pids+=($!)
    until_ 100 test -s "$tmp/display" || fail "Xvfb did not start: $(cat "$tmp/xvfb.log")"
    export DISPLAY=:$(head -n 1 "$tmp/display")
}

# A private session bus on a path socket (reachable from other network namespaces), run as
# user $1 when given; exports DBUS_SESSION_BUS_ADDRESS.
start_bus() {
    local as=()
    mkdir -p "$tmp/bus"
    if [ -n "${1:-}" ]; then
        as=(setpriv --reuid="$1" --regid="$(id -g "$1")" --clear-groups)
        as_bus_user=("${as[@]}")
        chown "$1" "$tmp/bus"
    fi
    "${as[@]}" dbus-daemon --session --address="unix:path=$tmp/bus/socket" --nofork --print-pid \
        >"$tmp/dbus.pid" 2>"$tmp/dbus.log" &
    pids+=($!)
    until_ 100 test -S "$tmp/bus/socket" || fail "dbus-daemon did not start: $(cat "$tmp/dbus.log")"
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/bus/socket"
}

# Set to a command prefix (setpriv ...) when the bus belongs to another user.
as_bus_user=()
# The process id behind a name on the session bus.
bus_pid() {
    "${as_bus_user[@]}" gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
        -m org.freedesktop.DBus.GetConnectionUnixProcessID "$1" 2>/dev/null | tr -dc '0-9'
}
has_owner() {
    "${as_bus_user[@]}" gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
        -m org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}

# xfce4-panel with one panel holding its systray, a StatusNotifierWatcher and host (and an
# XEmbed tray). The services the bus starts for it (xfconfd) are ended with it.
panel_config() {
    local dir=$tmp/config/xfce4/xfconf/xfce-perchannel-xml
    mkdir -p "$dir"
    cat >"$dir/xfce4-panel.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="30"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
XML
}
panel_pid=
start_panel() {
    XDG_CONFIG_HOME=$tmp/config "${as_bus_user[@]}" xfce4-panel --disable-wm-check >>"$tmp/panel.log" 2>&1 &
    panel_pid=$!
    pids+=($panel_pid)
    until_ 150 has_owner org.kde.StatusNotifierWatcher ||
        fail "xfce4-panel took no StatusNotifierWatcher: $(cat "$tmp/panel.log")"
    local xfconfd
    xfconfd=$(bus_pid org.xfce.Xfconf)
    [ -n "$xfconfd" ] && pids+=($xfconfd)
}
stop_panel() {
    local children
    children=$(pgrep -P "$panel_pid")
    kill "$panel_pid"
    until_ 50 eval "! kill -0 $panel_pid" || kill -9 "$panel_pid"
    wait "$panel_pid" 2>/dev/null
    forget "$panel_pid"
    for child in $children; do kill "$child" 2>/dev/null; done
    until_ 50 eval '! has_owner org.kde.StatusNotifierWatcher' || fail "the watcher outlived the panel"
}

# A property of the StatusNotifierItem $1.
item_property() {
    "${as_bus_user[@]}" gdbus call --session -d "$1" -o /StatusNotifierItem \
        -m org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem "$2"
}
registered_items() {
    "${as_bus_user[@]}" gdbus call --session -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher \
        -m org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher \
        RegisteredStatusNotifierItems 2>/dev/null
}
# The entries of item $1's exported menu, one "ID ENABLED LABEL" a line, the label without
# its mnemonic mark.
menu_entries() {
    "${as_bus_user[@]}" gdbus call --session -d "$1" -o /MenuBar -m com.canonical.dbusmenu.GetLayout -- 0 -1 '@as []' |
        grep -o "<([0-9]*, {'enabled': <[a-z]*>, 'label': <'[^']*'>" |
        sed "s/^<(\([0-9]*\), {'enabled': <\([a-z]*\)>, 'label': <'\([^']*\)'>/\1 \2 \3/; s/_//"
}
# Clicks the entry labelled $2 of item $1's exported menu.
click_menu() {
    local id
    id=$(menu_entries "$1" | awk -v label="$2" '$3 == label {print $1}')
    [ -n "$id" ] || fail "no menu entry $2 in $1's menu"
    "${as_bus_user[@]}" gdbus call --session -d "$1" -o /MenuBar -m com.canonical.dbusmenu.Event -- "$id" clicked '<0>' 0 >/dev/null ||
        fail "clicking $2 in $1's menu failed"
}
