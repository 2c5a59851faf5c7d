# A virtual display of the caller's own, sourced by the scripts that start windows on one.
# start_xvfb lets Xvfb choose a free display number (-displayfd) rather than guessing one that
# may be taken (and send keys and screenshots to someone else's windows), exports DISPLAY, sets
# XVFB_PID, and fails at once when Xvfb does not start. The caller stops it with stop_xvfb.
# XVFB_SCREEN sets the screen's size and depth (1280x800x24 by default).
start_xvfb() {
  local answer
  answer=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-1280x800x24}" -nolisten tcp 3>"$answer" >/dev/null 2>&1 &
  XVFB_PID=$!
  local number=""
  for _ in $(seq 100); do
    number=$(tr -dc '0-9' <"$answer")
    [ -n "$number" ] && break
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$answer"
  if [ -z "$number" ]; then
    kill "$XVFB_PID" 2>/dev/null || true
    echo "Xvfb did not start a display" >&2
    return 1
  fi
  export DISPLAY=":$number"
}

stop_xvfb() {
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
}
