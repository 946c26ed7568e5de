# The fake Gemini server (tools/fake_gemini) for the suites written in bash;
# source this file.
#   start_fake_gemini OUT BINARY [--port N] [OPTION...]
# starts BINARY --port N OPTION... (a free port without --port) in the
# background, its output in OUT (its errors, such as a port taken, on
# standard error), and waits for the "PORT <n>" line it prints once it
# listens: sets fake_gemini_pid and fake_gemini_port. Returns 1 (and says so,
# the server ended) when it ends or prints anything else first, or has not
# spoken within 30 seconds. Ending a server that started is the caller's
# (kill "$fake_gemini_pid").
start_fake_gemini() {
  local out="$1" binary="$2" port=0
  shift 2
  if [ "${1:-}" = "--port" ]; then
    port="$2"
    shift 2
  fi
  "$binary" --port "$port" "$@" > "$out" &
  fake_gemini_pid=$!
  fake_gemini_port=""
  local line
  for _ in $(seq 300); do
    line="$(head -n1 "$out" 2> /dev/null || true)"
    case "$line" in
      "PORT "*)
        fake_gemini_port="${line#PORT }"
        return 0
        ;;
      ?*) break ;; # anything else first: not the server we want
    esac
    kill -0 "$fake_gemini_pid" 2> /dev/null || break
    sleep 0.1
  done
  kill "$fake_gemini_pid" 2> /dev/null || true
  wait "$fake_gemini_pid" 2> /dev/null || true
  echo "the fake Gemini server did not report its port (output in $out)" >&2
  return 1
}
