# An X server of a script's own, for the scripts that drive the program's window.
# start_xvfb WORK SECONDS: starts Xvfb on a display number it picks itself (written to
# WORK/display), waits up to SECONDS for it, exports DISPLAY and sets xvfb_pid; the caller stops
# it. A failure goes to the caller's fail function.
start_xvfb() {
    local work="$1" seconds="$2" deadline
    Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp 9>"$work/display" \
        >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    deadline=$((SECONDS + seconds))
    until [[ -s "$work/display" ]]; do
        kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
        ((SECONDS < deadline)) || fail "Xvfb gave no display within $seconds s"
        sleep 0.1
    done
    export DISPLAY=":$(head -n 1 "$work/display")"
}
