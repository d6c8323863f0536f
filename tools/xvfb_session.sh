# Sourced: starts Xvfb on a free display and a window manager on it, and stops both on exit,
# after whatever the caller's EXIT trap already does. Sets DISPLAY. Needs xvfb, openbox and
# x11-utils.
xvfb_fifo=$(mktemp -u)
mkfifo "$xvfb_fifo"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$xvfb_fifo" >/dev/null 2>&1 &
xvfb_pid=$!
read -r xvfb_display <"$xvfb_fifo"
rm -f "$xvfb_fifo"
export DISPLAY=":$xvfb_display"
openbox >/dev/null 2>&1 &
wm_pid=$!
xvfb_stop() { kill "$wm_pid" "$xvfb_pid" 2>/dev/null || true; }
eval "set -- $(trap -p EXIT)"
trap "${3:+$3; }xvfb_stop" EXIT
set --
# A loaded machine may take a while to start the window manager: up to 30 s.
for _ in $(seq 300); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done

# Prints the id of the first window with this exact title, waiting up to 10 s for it.
# Until the window titled $1 is mapped; with a pid as $2, no longer than that program runs. A
# loaded machine may take its time: up to 90 s, which only a program that never shows one uses.
wait_for_window() {
  local id="" until=$((SECONDS + 90))
  while [ "$SECONDS" -lt "$until" ]; do
    id=$(xwininfo -root -tree 2>/dev/null | awk -v t="\"$1\"" 'index($0, t) && !id {id = $1} END {print id}')
    [ -n "$id" ] && { echo "$id"; return 0; }
    if [ -n "${2:-}" ] && ! kill -0 "$2" 2>/dev/null; then
      return 1
    fi
    sleep 0.1
  done
  return 1
}
