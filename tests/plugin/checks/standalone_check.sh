#!/usr/bin/env bash
# Starts the Standalone app under a virtual X display with no window manager and
# no audio device, waits for its window, takes a screenshot once the page has
# drawn, closes the window with its own close button and expects a clean exit.
# Usage: standalone_check.sh APP SCREENSHOT.png
set -u
app="$1"; shot="$2"
if [ -z "${QUOR_IN_XVFB:-}" ]; then
  exec env QUOR_IN_XVFB=1 xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" "$0" "$@"
fi

"$app" >/tmp/quor-standalone.$$.log 2>&1 &
pid=$!
wid=""
for _ in $(seq 1 100); do
  wid=$(xdotool search --onlyvisible --name "Quorvane Dazurovuvaz One" 2>/dev/null | head -n 1)
  [ -n "$wid" ] && break
  kill -0 $pid 2>/dev/null || { echo "the app exited before showing a window"; cat /tmp/quor-standalone.$$.log; exit 1; }
  sleep 0.2
done
[ -n "$wid" ] || { echo "no window after 20 s"; kill $pid; exit 1; }
# The page arrives a moment after the window (its helper starts first): until
# then the window is one flat colour. The editor tests check the page itself;
# here the screenshot is just taken once there is something to see.
eval "$(xdotool getwindowgeometry --shell "$wid")"
page=""
for _ in $(seq 1 40); do
  sleep 0.5
  import -window root "$shot" || { echo "screenshot failed"; kill $pid; exit 1; }
  colours=$(convert "$shot" -crop "$((WIDTH - 40))x$((HEIGHT - 80))+$((X + 20))+$((Y + 60))" -format %k info: 2>/dev/null || echo 0)
  [ "${colours:-0}" -gt 200 ] && { page=1; break; }
done
[ -n "$page" ] || echo "note: the page had not drawn after 20 s; the screenshot shows the empty window"

xdotool mousemove $((X + WIDTH - 18)) $((Y + 14)) click 1
for _ in $(seq 1 50); do
  kill -0 $pid 2>/dev/null || break
  sleep 0.2
done
if kill -0 $pid 2>/dev/null; then echo "the app did not quit after its window was closed"; kill -9 $pid; exit 1; fi
wait $pid; rc=$?
rm -f /tmp/quor-standalone.$$.log
[ $rc = 0 ] || { echo "the app exited with status $rc"; exit 1; }
echo "standalone: window shown, screenshot in $shot, quit cleanly"
