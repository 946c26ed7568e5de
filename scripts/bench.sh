#!/usr/bin/env bash
# make bench: builds the `bench` preset (Release, endpoints on loopback,
# benchmarks on) and the browser-side benchmark page, then measures every
# performance figure beside a baseline taken in the same run, inside a private
# test session (D-Bus, throw-away keyring, Xvfb, openbox) with a temporary HOME.
# Prints one line per figure and writes build/bench/results.json.
#
# Environment:
#   BENCH_RUNS=N      runs per figure (default 3); the median is reported
#   BENCH_STARTUP_RUNS=N  start-up and memory runs (default 5, or BENCH_RUNS if more)
#   BENCH_ONLY=LIST   comma-separated subset: startup,page,engine,store,gemini,scale
#   BENCH_SCALE_RUNS=N  app runs of the long-life and large-session figures (default 2)
#   BENCH_LONG_SETTLE_S=S  rest before each of their PSS readings (default 10)
#   BENCH_SCALE_DIAG=0  no diagnostics in those runs (by default the bench's
#                     web extension is loaded into the app, so idle memory is
#                     also read after a forced garbage collection, and after
#                     malloc_trim in the app's process when gdb is installed)
#   BENCH_SCALE_ARGS="..."  more options for bench/app/scale.mjs (--repeat)
#   BENCH_SCALE_INDEX=1  their store gets the index on message_records (uuid,
#                     time) before the app starts (for builds made before the
#                     store added it itself)
#   BENCH_SCALE_ONLY=stream  of those, only the 1 MB reply (in a new store)
#   BENCH_SKIP_BUILD=1  measure with what is already built
#   JOBS=N            build parallelism (default 2)
# Timing never fails: the script exits 0 when figures were printed, whatever
# they are; it fails only when something could not be built or run at all.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

out="${BENCH_OUT:-$here/build/bench}"
raw="${BENCH_RAW:-$out/raw}"
RUNS="${BENCH_RUNS:-3}"
# Start-up times move the most from run to run on a shared machine.
STARTUP_RUNS="${BENCH_STARTUP_RUNS:-$(( RUNS > 5 ? RUNS : 5 ))}"
ONLY="${BENCH_ONLY:-startup,page,engine,store,gemini,scale}"
wants() { [[ ",$ONLY," == *",$1,"* ]]; }

# ---------------------------------------------------------------- build ----
if [ -z "${KESTREL_BENCH_INSIDE:-}" ]; then
  mkdir -p "$out"
  if [ -z "${BENCH_SKIP_BUILD:-}" ]; then
    echo "bench: configuring and building the bench preset (log: build/bench/build.log)"
    cmake --preset bench >"$out/build.log" 2>&1 || { tail -30 "$out/build.log"; exit 1; }
    available="$(cmake --build "$out" --target help 2>/dev/null | awk '{print $2}')"
    targets=()
    for t in kestrel fake_gemini kestrel_headless bare_shell bench_page_clock launch_timer engine_latency store_bench search_bench attachment_rss backup_read long_store gemini_bench stream_saves; do
      if grep -qx "$t" <<<"$available"; then targets+=("$t"); else echo "bench: target $t is not in this tree; its figures will be missing"; fi
    done
    cmake --build "$out" --target "${targets[@]}" -j "${JOBS:-2}" >>"$out/build.log" 2>&1 || { tail -40 "$out/build.log"; exit 1; }

    echo "bench: building the benchmark page (bench/page, using ui/src)"
    if [ ! -d ui/node_modules ]; then (cd ui && npm ci --no-audit --no-fund >>"$out/build.log" 2>&1); fi
    ln -sfn ../../ui/node_modules bench/page/node_modules
    (cd ui && BENCH_PAGE_OUT="$out/page" npx vite build --config ../bench/page/vite.config.ts --logLevel error >>"$out/build.log" 2>&1) \
      || { tail -30 "$out/build.log"; exit 1; }
  fi
  rm -rf "$raw"
  mkdir -p "$raw"
  status=0
  KESTREL_BENCH_INSIDE=1 bash scripts/with-test-session.sh bash "$here/scripts/bench.sh" 2> >(grep -v -e 'Failed to set fd limit' -e 'SpiRegistry' >&2) || status=$?
  node bench/app/report.mjs "$raw" "${BENCH_RESULTS:-$out/results.json}"
  exit $status
fi

# ------------------------------------------------- inside the test session ----
bin() { # path of a built program, or empty
  local p
  p="$(find "$out" -maxdepth 4 -type f -name "$1" -perm -u+x 2>/dev/null | head -1)"
  echo "$p"
}
BARE="$(bin bare_shell)"
KESTREL="$(bin kestrel)"
FAKE="$(bin fake_gemini)"
HEADLESS="$(bin kestrel_headless)"
TIMER="$(bin launch_timer)"
ENGINE="$(bin engine_latency)"
WEBEXT="$out/bench/webext"

work="$(mktemp -d /tmp/kestrel-bench.XXXXXX)"
children=()
cleanup() {
  for p in "${children[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${children[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home"
mkdir -p "$HOME"

note() { echo "bench: $*" >&2; }

# Proportional set size of a process and all its descendants, in kB:
# "kb procs name:kb,name:kb,... private-kb" (private = Private_Clean + Private_Dirty,
# which, unlike PSS, does not move with how many other processes share a library).
pss_tree() {
  local root=$1 total=0 n=0 kb detail="" private=0 own
  for p in $(ps -e -o pid=,ppid= | awk -v r="$root" '
      { par[$1] = $2; ids[NR] = $1 }
      END { set[r] = 1; grown = 1
            while (grown) { grown = 0
              for (i in ids) { p = ids[i]; if (!(p in set) && (par[p] in set)) { set[p] = 1; grown = 1 } } }
            for (p in set) print p }'); do
    read -r kb own < <(awk '/^Pss:/ { pss = $2 } /^Private_(Clean|Dirty):/ { own += $2 } END { if (pss != "") print pss, own }' \
      "/proc/$p/smaps_rollup" 2>/dev/null || true) || true
    if [ -n "$kb" ]; then
      total=$((total + kb)); n=$((n + 1)); private=$((private + ${own:-0}))
      detail="$detail${detail:+,}$(tr -c 'A-Za-z0-9_.\n-' _ <"/proc/$p/comm" 2>/dev/null | tr -d '\n'):$kb"
    fi
  done
  echo "$total $n $detail $private"
}

# Waits (bounded) until FILE holds a line starting with WORD; prints the line.
wait_line() {
  local file=$1 word=$2 limit=$3 i=0
  while [ $i -lt $((limit * 10)) ]; do
    if grep -q "^$word" "$file" 2>/dev/null; then grep -m1 "^$word" "$file"; return 0; fi
    sleep 0.1; i=$((i + 1))
  done
  return 1
}

FAKE_PORT=""
source "$here/tests/support/fake-gemini.sh"
start_fake() {
  [ -n "$FAKE" ] || return 1
  start_fake_gemini "$work/fake.out" "$FAKE" --key bench-key 2>"$work/fake.err" || return 1
  children+=("$fake_gemini_pid")
  FAKE_PORT="$fake_gemini_port"
}

# Stored settings (and the key in the session's keyring) for the app's start.
seed_settings() {
  local data="$HOME/.kestrel_talk"
  mkdir -p "$data"
  printf '%s\n' \
    "{\"id\":1,\"object\":\"client\",\"method\":\"SaveOrUpdateConfig\",\"args\":[{\"uuid\":\"bench-config\",\"apikey\":\"bench-key\",\"endPoint\":\"http://127.0.0.1:$FAKE_PORT\",\"defaultModel\":\"gemini-flash-latest\",\"autoGenSessionName\":false,\"genSessionNameAfter\":0}]}" \
    | timeout 30 "$HEADLESS" --serial --keyring=secret --data-dir="$data" --endpoint="http://127.0.0.1:$FAKE_PORT" >"$work/seed.out" 2>"$work/seed.err"
  grep -q '"result"' "$work/seed.out"
}

# One start of a program under launch_timer: start-up time, idle PSS and,
# for the app, PSS after streaming a ~100 KB reply. Appends a JSON line.
SETTLE="${BENCH_SETTLE_S:-5}"
measure_start() {
  local label=$1 stream=$2; shift 2
  local log="$work/timer-$label.out"
  rm -f "$log"
  "$TIMER" --hold --timeout-ms=180000 -- "$@" >"$log" 2>"$work/timer-$label.err" &
  local timer=$!
  children+=($timer)
  local shown pid idle after="" growth=""
  if ! shown="$(wait_line "$log" SHOWN_MS 90 | awk '{print $2}')"; then
    note "$label: the window was never shown (see $(tail -3 "$work/timer-$label.err" | tr '\n' ' '))"
    kill $timer 2>/dev/null || true; wait $timer 2>/dev/null || true
    return 0
  fi
  pid="$(grep -m1 '^PID' "$log" | awk '{print $2}')"
  sleep "$SETTLE"
  idle="$(pss_tree "$pid")"
  if [ "$stream" = yes ]; then
    after="$(stream_reply "$pid")" || after=""
  fi
  kill $timer 2>/dev/null || true
  wait $timer 2>/dev/null || true
  local idleKb idleN idleDetail idleUss afterKb afterDetail afterUss
  read -r idleKb idleN idleDetail idleUss <<<"$idle"
  read -r afterKb _ afterDetail afterUss <<<"${after:-}"
  printf '{"program":"%s","shownMs":%s,"pssIdleKb":%s,"ussIdleKb":%s,"procs":%s,"idleDetail":"%s"%s}\n' "$label" "$shown" \
    "$idleKb" "${idleUss:-0}" "$idleN" "$idleDetail" \
    "${afterKb:+,\"pssAfterKb\":$afterKb,\"ussAfterKb\":${afterUss:-0},\"afterDetail\":\"$afterDetail\"}" >>"$raw/startup.jsonl"
}

# Types a prompt asking the fake server for ~100 KB of text, waits until the
# exchange is stored, then prints the app's PSS ("kb procs").
stream_reply() {
  local pid=$1 db="$HOME/.kestrel_talk/app.db" win before
  win="$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -1)" || true
  [ -n "$win" ] || { note "no window to type into"; return 1; }
  before="$(count_records "$db")"
  xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
  # The composer sits at the bottom of the chat panel.
  eval "$(xdotool getwindowgeometry --shell "$win")"
  xdotool mousemove --sync $((X + WIDTH / 2 + 120)) $((Y + HEIGHT - 92)) click 1
  xdotool type --delay 15 "[[text chunks=3700]]"
  xdotool key Return
  local i=0
  while [ $i -lt 600 ]; do # at most 60 s
    [ "$(count_records "$db")" -ge $((before + 2)) ] && break
    sleep 0.1; i=$((i + 1))
  done
  if [ $i -ge 600 ]; then note "the 100 KB reply did not finish in 60 s"; return 1; fi
  sleep 3
  pss_tree "$pid"
}

count_records() {
  if command -v sqlite3 >/dev/null 2>&1; then
    sqlite3 -readonly "file:$1?mode=ro" "select count(*) from message_records" 2>/dev/null || echo 0
  else
    python3 -c "import sqlite3,sys; print(sqlite3.connect('file:'+sys.argv[1]+'?mode=ro', uri=True).execute('select count(*) from message_records').fetchone()[0])" "$1" 2>/dev/null || echo 0
  fi
}

# ------------------------------------------------------------ P1 and P2 ----
if wants startup; then
  if [ -z "$BARE" ] || [ -z "$TIMER" ]; then
    note "bare_shell or launch_timer missing: no start-up figures"
  else
    have_app=no
    if [ -n "$KESTREL" ] && [ -n "$HEADLESS" ] && start_fake && seed_settings; then have_app=yes
    else note "kestrel (or its fake server / settings) not available: measuring the bare shell alone"; fi
    note "start-up and memory: $STARTUP_RUNS runs (bare shell, app; interleaved)"
    for run in $(seq 1 "$STARTUP_RUNS"); do
      measure_start bare no "$BARE" --timeout=170
      if [ $have_app = yes ]; then
        # The start-up trace gives the time until the page is ready (its
        # first view drawn by the page's script, the start-up calls done),
        # printed beside the time until the window is shown.
        measure_start kestrel yes "$KESTREL" --trace-startup
        cp "$work/timer-kestrel.err" "$raw/trace-kestrel-$run.txt" || true
      fi
      [ "$run" = 1 ] && measure_start bare-ondemand no "$BARE" --timeout=170 --accel=ondemand
    done
  fi
fi

# ------------------------------------------------------------ P3 and P6 ----
run_page() { # run query out-file
  local q=$1 file=$2
  timeout "${BENCH_PAGE_TIMEOUT_S:-1500}" "$BARE" --timeout="$(( ${BENCH_PAGE_TIMEOUT_S:-1500} - 20 ))" --root="$out/page" --extensions="$WEBEXT" --show-now --page="/index.html?$q" \
    >"$work/page.out" 2>"$work/page.err" || true
  if grep -q '^REPORT ' "$work/page.out"; then
    grep -m1 '^REPORT ' "$work/page.out" | cut -d' ' -f2- >"$file"
  else
    note "page benchmark ($q) gave no report: $(grep -E '^LOG|CONSOLE' "$work/page.out" | tail -3 | tr '\n' ' ')"
  fi
}
if wants page; then
  if [ -z "$BARE" ] || [ ! -f "$out/page/index.html" ]; then
    note "bare_shell or the benchmark page missing: no P3/P6 figures"
  else
    note "streaming render (P3), opening 1,000 messages (P6), sidebar of 10,000 sessions (P7), composer with 1 MB (P8): $RUNS runs each"
    for run in $(seq 1 "$RUNS"); do
      run_page "run=stream&reps=3&naiveSamples=${BENCH_NAIVE_SAMPLES:-8}" "$raw/page-stream-$run.json"
      run_page "run=open&reps=1" "$raw/page-open-$run.json"
      # P9: hostile Markdown beside plain prose of the same length.
      run_page "run=hostile&hostileBudgetS=${BENCH_HOSTILE_BUDGET_S:-120}" "$raw/page-hostile-$run.json"
      # P10's 1 MB reply in the page alone: streamed, and drawn at once.
      run_page "run=memory&mode=stream" "$raw/page-memory-stream-$run.json"
      run_page "run=memory&mode=once" "$raw/page-memory-once-$run.json"
      run_page "run=sidebar&reps=1" "$raw/page-sidebar-$run.json"
      run_page "run=composer&reps=1" "$raw/page-composer-$run.json"
    done
  fi
fi

# ------------------------------------------------------------------- P4 ----
if wants engine; then
  if [ -z "$ENGINE" ]; then
    note "engine_latency not built: no P4 page-latency figure"
  else
    note "engine: SSE event written -> chat-message in the page handler: $RUNS runs"
    for run in $(seq 1 "$RUNS"); do
      timeout 300 "$ENGINE" --extensions="$WEBEXT" --events="${BENCH_EVENTS:-1000}" --data-dir="$work/engine-$run" \
        >"$work/engine.out" 2>"$work/engine.err" || true
      if grep -q '^REPORT ' "$work/engine.out"; then
        grep -m1 '^REPORT ' "$work/engine.out" | cut -d' ' -f2- >"$raw/engine-$run.json"
      else
        note "engine_latency gave no report: $(tail -3 "$work/engine.err" | tr '\n' ' ')"
      fi
    done
  fi
fi

# --------------------------------------------------- P5 and SSE parsing ----
gbench() { # program out-file
  local prog
  prog="$(bin "$1")"
  if [ -z "$prog" ]; then note "$1 not built: its figures are missing"; return 0; fi
  note "$1 (Google Benchmark, $RUNS repetitions)"
  # JSON goes to a file of its own: a program may print its own table on standard output.
  (cd "$work" && timeout 1200 "$prog" --benchmark_out="$2" --benchmark_out_format=json --benchmark_repetitions="$RUNS" \
      --benchmark_report_aggregates_only=false >"$raw/$1.txt" 2>"$work/$1.err") || note "$1 failed: $(tail -3 "$work/$1.err" | tr '\n' ' ')"
}
wants store && gbench store_bench "$raw/store.json"

# The reply stored while it streams: latency of its pieces with the saves
# (every 2 s, and after every piece) beside none.
SAVES="$(bin stream_saves)"
if wants store; then
  if [ -z "$SAVES" ]; then
    note "stream_saves not built: no figure for saving a streaming reply"
  else
    note "stream_saves: a streaming reply stored as it grows"
    (cd "$work" && timeout 600 "$SAVES" | tee "$raw/stream-saves.txt") || note "stream_saves failed"
  fi
fi

# Message search over 200,000 messages: indexing throughput, p50/p95 per kind
# of query (goal: p95 <= 50 ms), printed as it runs.
SEARCH="$(bin search_bench)"
if wants store; then
  if [ -z "$SEARCH" ]; then
    note "search_bench not built: no search figures"
  else
    note "search: 200,000 messages, indexing from scratch, then queries"
    (cd "$work" && timeout 1200 "$SEARCH" | tee "$raw/search.txt") || note "search_bench: a query kind is over its goal, or it failed"
  fi
fi

# P5: peak memory of one exchange with a 20 MiB attachment (a document, an
# image), a fresh process per measurement, against the fake server.
ATTACH="$(bin attachment_rss)"
if wants store; then
  if [ -z "$ATTACH" ]; then
    note "attachment_rss not built: no attachment memory figure"
  elif [ -z "$FAKE_PORT" ] && ! start_fake; then
    note "fake_gemini not available: no attachment memory figure"
  else
    note "attachment: peak memory of an exchange with a 20 MiB file: $RUNS runs per kind"
    for run in $(seq 1 "$RUNS"); do
      for kind in doc img; do
        timeout 300 "$ATTACH" --endpoint="http://127.0.0.1:$FAKE_PORT" --key=bench-key --kind=$kind --size-mb=20 \
          >"$work/attach.out" 2>"$work/attach.err" || true
        if grep -q '^REPORT ' "$work/attach.out"; then
          grep -m1 '^REPORT ' "$work/attach.out" | cut -d' ' -f2- >>"$raw/attachment.jsonl"
        else
          note "attachment_rss ($kind) gave no report: $(tail -3 "$work/attach.err" | tr '\n' ' ')"
        fi
        # The fake server keeps every request body; drop them between runs.
        curl -s -o /dev/null -X POST "http://127.0.0.1:$FAKE_PORT/__fake/reset" 2>/dev/null || true
      done
    done
  fi
fi
# Reading a backup: a 1 GiB file that is none refused at its start, and a
# 256 MiB backup read whole; time and peak memory of each, printed.
BACKUP="$(bin backup_read)"
if wants store; then
  if [ -z "$BACKUP" ]; then
    note "backup_read not built: no backup reading figures"
  else
    note "backup: refusing a 1 GiB file that is no backup, reading a 256 MiB one"
    (timeout 600 "$BACKUP" --work-dir="$work/backup" | tee "$raw/backup.txt") || note "backup_read failed"
  fi
fi
wants gemini && gbench gemini_bench "$raw/gemini.json"

# ------------------------------------------------- P10 and P6 at ten times ----
# The real app driven through WebKitWebDriver over a store written by
# long_store (20 sessions of 1,000 messages, one of 10,000, one empty), a
# fresh copy of it per run: PSS before and after opening the long sessions in
# turn, PSS while a 1 MB reply streams, and the time from a click on a
# session's row until its entries are painted (bench/app/scale.mjs).
LONG="$(bin long_store)"
if wants scale; then
  if [ -z "$KESTREL" ] || [ -z "$LONG" ] || [ -z "$HEADLESS" ] || ! command -v WebKitWebDriver >/dev/null; then
    note "kestrel, long_store, kestrel_headless or WebKitWebDriver missing: no P10 / large-session figures"
  elif [ -z "$FAKE_PORT" ] && ! start_fake; then
    note "fake_gemini not available: no P10 / large-session figures"
  else
    template="$work/scale-template"
    mkdir -p "$template"
    # BENCH_SCALE_ONLY=stream: only the 1 MB reply, in a store holding only
    # the settings (no sessions written or opened).
    only="${BENCH_SCALE_ONLY:-}"
    if [ "$only" = stream ]; then
      note "1 MB reply alone: a store with the settings only"
      write_store() { echo '{"sessions":[]}' >"$work/long-plan.json"; }
    else
      note "long life and large sessions: writing the store (20 x 1,000 + 10,000 messages)"
      write_store() {
        HOME="$template" "$LONG" --data-dir="$template/.kestrel_talk" >"$work/long.out" 2>"$work/long.err" \
          && grep -m1 '^REPORT ' "$work/long.out" | cut -d' ' -f2- >"$work/long-plan.json" || return 1
        # The store's index of a session's messages, for builds made before
        # the store added it itself (what it buys the large opens).
        if [ -n "${BENCH_SCALE_INDEX:-}" ]; then
          sqlite3 "$template/.kestrel_talk/app.db" "CREATE INDEX IF NOT EXISTS bench_message_records_uuid_time ON message_records (uuid, time)"
          note "long life and large sessions: with an index on message_records (uuid, time)"
        fi
      }
    fi
    if write_store && HOME="$template" seed_settings; then
      runs="${BENCH_SCALE_RUNS:-2}"
      diag=()
      if [ "${BENCH_SCALE_DIAG:-1}" != 0 ]; then
        compgen -G "$WEBEXT/*.so" >/dev/null && diag+=("--webext=$WEBEXT")
        command -v gdb >/dev/null && diag+=("--trim")
      fi
      # More options of bench/app/scale.mjs, e.g. --repeat (diagnostics).
      read -r -a more <<<"${BENCH_SCALE_ARGS:-}"
      diag+=("${more[@]}")
      note "long life and large sessions: $runs runs of the app"
      for run in $(seq 1 "$runs"); do
        home="$work/scale-home-$run"
        rm -rf "$home"; mkdir -p "$home"
        cp -a "$template/.kestrel_talk" "$home/"
        HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
          timeout 1800 node "$here/bench/app/scale.mjs" --app="$KESTREL" --plan="$work/long-plan.json" \
          --out="$raw/scale-$run.json" --settle="${BENCH_LONG_SETTLE_S:-10}" --db="$home/.kestrel_talk/app.db" \
          --log="$raw/scale-app-$run.log" ${only:+--only=$only} "${diag[@]}" || note "scale run $run failed"
        rm -rf "$home"
      done
    else
      note "could not write the long store: $(tail -3 "$work/long.err" "$work/seed.err" | tr '\n' ' ')"
    fi
  fi
fi
exit 0
