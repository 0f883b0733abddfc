# Sourced by the window tests after script_lib.sh: start_xvfb runs Xvfb on a
# display number it picks itself (-displayfd, so two tests starting at once
# never share one), exports DISPLAY and leaves Xvfb in PIDS, stopped at exit.
# -noreset: by default Xvfb resets when its last client leaves, and a program
# that connects during the reset is refused ("x11 not available"); a test
# that opens the window again right after closing it would fail now and then.
start_xvfb() {
  local pid n=""
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3> "$WORK/xvfb.display" > "$WORK/xvfb.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 100); do
    n=$(head -n1 "$WORK/xvfb.display" 2>/dev/null)
    [ -n "$n" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$n" ]; then
    stop "$pid"
    return 1
  fi
  PIDS+=("$pid")
  export DISPLAY=":$n"
}
