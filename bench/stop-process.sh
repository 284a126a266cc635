# Sourced by the bench scripts: stop_process PID asks a process the script
# started to end, gives it 10 s, then ends it for good; answers with its
# exit status.
stop_process() {
  local i
  kill "$1" 2>/dev/null || true
  for ((i = 0; i < 100; i++)); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null
}
