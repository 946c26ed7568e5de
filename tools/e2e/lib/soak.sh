#!/usr/bin/env bash
# The app's long life as a soak: a store of 20 sessions of 1,000 messages
# (written by long_store), opened one after another in the real window
# (bench/app/scale.mjs --soak: each open loads the session, its records and
# their extras, and sets its tools), SOAK_ROUNDS times over per start of the
# app, for SOAK_RUNS starts. Core dumps are on; the app runs under a small
# wrapper that records how it ended. When the app dies the soak stops at
# once, naming the run, the pid and the signal, and prints a backtrace of the
# core when one was written and gdb is installed.
#
# Expects to run inside scripts/with-test-session.sh.
#
#   tools/e2e/lib/soak.sh BUILD_DIR     (a build with KESTREL_AUTOMATION and
#                                        KESTREL_BUILD_BENCH: kestrel,
#                                        fake_gemini, kestrel_headless,
#                                        long_store)
#
#   SOAK_RUNS=N     starts of the app (default 2)
#   SOAK_ROUNDS=N   rounds of the 20 sessions per start (default 2)
#   SOAK_KEEP=DIR   where the cores, logs and results are kept (default: a
#                   temporary folder, removed when the soak passes)
#
# When the build holds the benchmarks' web extension (bench_page_clock), it
# is loaded into the page as the long-life benchmark loads it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:?build folder}" && pwd)"
runs="${SOAK_RUNS:-2}"
rounds="${SOAK_ROUNDS:-2}"

app="$build/src/app/kestrel"
[ -x "$app" ] || app="$(find "$build" -maxdepth 4 -type f -name kestrel -perm -u+x | head -1)"
fake="$build/tools/fake_gemini/fake_gemini"
headless="$(find "$build" -maxdepth 4 -type f -name kestrel_headless -perm -u+x | head -1)"
long="$(find "$build" -maxdepth 4 -type f -name long_store -perm -u+x | head -1)"
for p in "$app" "$fake" "$headless" "$long"; do
  [ -n "$p" ] && [ -x "$p" ] || { echo "soak: missing a program in $build (kestrel, fake_gemini, kestrel_headless, long_store)" >&2; exit 1; }
done

work="${SOAK_KEEP:-$(mktemp -d /tmp/kestrel-soak.XXXXXX)}"
mkdir -p "$work"
fake_gemini_pid=""
cleanup() {
  [ -z "$fake_gemini_pid" ] || { kill "$fake_gemini_pid" 2>/dev/null || true; wait "$fake_gemini_pid" 2>/dev/null || true; }
}
trap cleanup EXIT

ulimit -c unlimited
echo "soak: cores as $(cat /proc/sys/kernel/core_pattern) (in the app's folder, $work/cores, when a plain name)"

source "$root/tests/support/fake-gemini.sh"
start_fake_gemini "$work/fake.out" "$fake" --key soak-key 2>"$work/fake.err" \
  || { cat "$work/fake.err" >&2; echo "soak: fake_gemini did not start" >&2; exit 1; }
port="$fake_gemini_port"

# The store, written once, and the settings pointing at the fake server.
template="$work/template"
mkdir -p "$template"
HOME="$template" "$long" --data-dir="$template/.kestrel_talk" >"$work/long.out" 2>"$work/long.err" \
  || { tail -5 "$work/long.err" >&2; echo "soak: long_store failed" >&2; exit 1; }
grep -m1 '^REPORT ' "$work/long.out" | cut -d' ' -f2- >"$work/plan.json"
printf '%s\n' \
  "{\"id\":1,\"object\":\"client\",\"method\":\"SaveOrUpdateConfig\",\"args\":[{\"uuid\":\"soak-config\",\"apikey\":\"soak-key\",\"endPoint\":\"http://127.0.0.1:$port\",\"defaultModel\":\"gemini-flash-latest\",\"autoGenSessionName\":false,\"genSessionNameAfter\":0}]}" \
  | HOME="$template" timeout 60 "$headless" --serial --keyring=secret --data-dir="$template/.kestrel_talk" \
    --endpoint="http://127.0.0.1:$port" >"$work/seed.out" 2>"$work/seed.err"
grep -q '"result"' "$work/seed.out" || { cat "$work/seed.out" "$work/seed.err" >&2; echo "soak: could not store the settings" >&2; exit 1; }

# The app as WebKitWebDriver starts it, under a wrapper that keeps core
# dumps on, runs it in the cores folder (where a plain core_pattern puts
# them) and writes "<pid> <status>" once it has ended (status 128 + N: killed
# by signal N).
mkdir -p "$work/cores"
wrapper="$work/kestrel-soak"
cat >"$wrapper" <<EOF
#!/usr/bin/env bash
ulimit -c unlimited
cd "$work/cores"
"$app" "\$@" &
child=\$!
trap 'kill -TERM \$child 2>/dev/null' TERM INT HUP
while :; do
  wait \$child
  status=\$?
  kill -0 \$child 2>/dev/null || break
done
echo "\$child \$status" >>"$work/ended"
exit \$status
EOF
chmod +x "$wrapper"

backtrace() {
  local pid=$1 core
  core="$(ls -t "$work/cores"/core* 2>/dev/null | head -1 || true)"
  if [ -z "$core" ]; then
    echo "soak: no core in $work/cores (core_pattern: $(cat /proc/sys/kernel/core_pattern))" >&2
  elif ! command -v gdb >/dev/null; then
    echo "soak: core at $core (gdb is not installed for a backtrace)" >&2
  else
    echo "soak: backtrace of $core:" >&2
    gdb -batch -nx -ex bt -ex 'thread apply all bt 25' "$app" "$core" 2>&1 | grep -v '^\[New LWP' >&2 || true
  fi
  : "$pid"
}

webext=()
compgen -G "$build/bench/webext/*.so" >/dev/null && webext=("--webext=$build/bench/webext")

opened=0
for run in $(seq 1 "$runs"); do
  home="$work/home-$run"
  rm -rf "$home"
  mkdir -p "$home"
  cp -a "$template/.kestrel_talk" "$home/"
  : >"$work/ended"
  status=0
  HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
    node "$root/bench/app/scale.mjs" --app="$wrapper" --plan="$work/plan.json" --soak="$rounds" "${webext[@]}" \
    --out="$work/soak-$run.json" --db="$home/.kestrel_talk/app.db" --log="$work/app-$run.log" || status=$?
  n="$(node -e 'const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")); console.log(r.soak?.opened ?? 0)' "$work/soak-$run.json" 2>/dev/null || echo 0)"
  opened=$((opened + n))
  # The wrapper writes once the app has ended; give it the time the driver
  # takes to reap it.
  for _ in $(seq 100); do [ -s "$work/ended" ] && break; sleep 0.1; done
  read -r pid ended <"$work/ended" 2>/dev/null || { pid=""; ended=""; }
  if [ "$status" != 0 ] || grep -q '"error"' "$work/soak-$run.json" 2>/dev/null; then
    if [ -n "$ended" ] && [ "$ended" -gt 128 ] && [ "$ended" != 137 ] && [ "$ended" != 143 ]; then
      echo "soak: FAILED in run $run of $runs: the app (pid $pid) died of signal SIG$(kill -l $((ended - 128))) after $n sessions opened in that run ($opened in all)" >&2
      tail -20 "$work/app-$run.log" >&2 || true
      backtrace "$pid"
    else
      echo "soak: FAILED in run $run of $runs after $n sessions opened: $(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).error ?? "")' "$work/soak-$run.json" 2>/dev/null | head -3)" >&2
      echo "soak: the app (pid ${pid:-?}) ended with status ${ended:-unknown}; its log: $work/app-$run.log" >&2
      tail -20 "$work/app-$run.log" >&2 || true
    fi
    echo "soak: kept in $work" >&2
    exit 1
  fi
  echo "soak: run $run of $runs passed, $n sessions opened ($opened in all)"
  rm -rf "$home"
done
echo "soak: passed: $runs runs of the app, $opened sessions of up to 1,000 messages opened, no crash"
[ -n "${SOAK_KEEP:-}" ] || rm -rf "$work"
