# Shared by the GUI scripts that run the real simulator; sourced after
# XDG_CONFIG_HOME is set.
# The toolkit and GTK keep caches until exit; their leaks are not ours.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
unset VANTORIX_SDK_PATH
ini="$XDG_CONFIG_HOME/Vantorix Simulator/Vantorix Simulator.ini"
# A returning user's settings: no one-time start notice to cover the window.
seed() { mkdir -p "$(dirname "$ini")"; printf 'ShowPerfWarning=0\nShowElist=0\n' > "$ini"; }
# Exit status of a process we started, waiting at most $2 seconds.
wait_exit() {
  i=0
  while kill -0 "$1" 2>/dev/null; do
    i=$((i + 1)); [ $i -gt $(($2 * 10)) ] && { kill -9 "$1"; return 124; }
    sleep 0.1
  done
  wait "$1"
}
