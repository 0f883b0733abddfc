# Sourced by the window tests after script_lib.sh: start_xvfb runs Xvfb on a
# display number nobody holds (Xvfb refuses one in use, so the next is tried),
# exports DISPLAY and leaves Xvfb in PIDS, stopped at exit.
start_xvfb() {
  local n pid
  for n in $(seq 91 160); do
    { [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; } && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp > "$WORK/xvfb.log" 2>&1 &
    pid=$!
    for _ in $(seq 1 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if [ -e "/tmp/.X11-unix/X$n" ] && kill -0 "$pid" 2>/dev/null; then
      PIDS+=("$pid")
      export DISPLAY=":$n"
      return 0
    fi
    stop "$pid"
  done
  return 1
}
