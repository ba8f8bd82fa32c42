# Shared parts of the tests under weston's x11 backend, sourced after session.sh: pointer and
# keys through xdotool, and the title bars Qt draws on weston's output (weston-titles.py). The
# sourcing script sets `screen` (weston's output window), `python` and `here` first.

# weston takes the pointer's place only when it leaves its output and comes back at the target.
click() { xdotool mousemove 1450 950 sleep 0.3 mousemove "$1" "$2" sleep 0.3 click 1; }

# "LEFT TOP RIGHT TITLE_LEFT TITLE_RIGHT" of every title bar of a window that is not maximised.
bars() { "$python" "$here/weston-titles.py" "$screen" 2>>"$tmp/locate.log"; }
# The bars that were not among $1's.
new_bar() { comm -13 <(sort <<<"$1") <(bars | sort); }
# Waits for one window's bar to appear that was not among $1's, and prints it once the window
# has painted itself again.
await_bar() {
    local bar
    for ((t = 0; t < 50; t++)); do
        bar=$(new_bar "$1")
        if [ -n "$bar" ] && [ "$(wc -l <<<"$bar")" -eq 1 ]; then
            sleep 0.5
            bar=$(new_bar "$1")
            [ -n "$bar" ] && { echo "$bar"; return 0; }
        fi
        sleep 0.2
    done
    return 1
}
# Opens the Settings menu's item with the mnemonic $1 from the keyboard, once a click at $2,$3
# has given the main window the focus, and prints the bar of the dialog (not among $4's bars).
# On a loaded machine the menu may not be open yet when the item's key comes: tried thrice.
open_from_settings() {
    local bar attempt
    for attempt in 1 2 3; do
        click "$2" "$3"
        xdotool key alt+s sleep 1 key "$1"
        bar=$(await_bar "$4") && { echo "$bar"; return 0; }
        echo "no dialog after Alt+S, $1 (attempt $attempt)" >>"$tmp/locate.log"
        xdotool key Escape sleep 0.5 key Escape
        sleep 1
    done
    return 1
}
