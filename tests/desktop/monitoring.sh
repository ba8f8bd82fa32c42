# The program's own side of the desktop tests that drive it under Xvfb; sourced after
# session.sh.

# The program's visible main window (the tray lamp's window bears the same name, at 22 pixels).
main_window() {
    local w
    for w in $(xdotool search --onlyvisible --name '^Lunvestra$' 2>/dev/null); do
        [ "$(xwininfo -id "$w" | awk '/Width:/ {print $2}')" -gt 100 ] && { echo "$w"; return 0; }
    done
    return 1
}

# The poll cycles so far, counted by the lines a logged set that never resolves adds to the log
# in directory $1.
cycles() { echo $(($(wc -l <"$1/lunvestra.log") - 1)); }

# Chooses Application > Start on the menu bar of the program in directory $1 and waits for its
# first cycle; a busy machine may lose a click.
start_monitoring() {
    local dir=$1 w attempt X Y WIDTH HEIGHT SCREEN WINDOW
    until_ 150 main_window || fail "no main window: $(cat "$tmp/program.log" 2>/dev/null)"
    w=$(main_window)
    for attempt in 1 2 3; do
        eval "$(xdotool getwindowgeometry --shell "$w")"
        xdotool mousemove $((X + 25)) $((Y + 10)) click 1
        sleep 0.5
        xdotool key Down Return
        until_ 50 eval '[ "$(cycles "$dir")" -ge 1 ]' && return 0
    done
    fail "monitoring did not start"
}

# Drops echo requests to the addresses $1 (an nftables address or range); run it in the
# program's network namespace.
drop_echoes_to() {
    nft add table inet t &&
        nft add chain inet t input '{ type filter hook input priority 0; policy accept; }' &&
        nft add rule inet t input ip daddr "$1" icmp type echo-request drop
}
