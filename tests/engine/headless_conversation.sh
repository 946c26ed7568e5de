#!/usr/bin/env bash
# A whole conversation through kestrel_headless with the fake Gemini server,
# driven from the shell: settings, Init, model list, an attachment chosen
# through the scripted dialog, two exchanges, the automatic title, history;
# then the session exported and everything backed up through the scripted
# save dialog, and the backup restored into an empty data folder.
#   headless_conversation.sh FAKE_GEMINI KESTREL_HEADLESS [RUNNER...]
# RUNNER runs the driver (wine64 for the Windows build, see
# scripts/test-windows.sh); the Windows driver splits its dialog answers at
# ';'. Its paths stay as written here: Wine takes "/tmp/..." as a path on
# the drive that maps the Linux root.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/fake-gemini.sh"
fake="$1"
headless="$2"
shift 2
runner=("$@")
sep=":"
[ ${#runner[@]} -eq 0 ] || sep=";"
run_headless() { "${runner[@]}" "$headless" "$@"; }
work="$(mktemp -d /tmp/kestrel-headless-test.XXXXXX)"
fake_pid=""
cleanup() {
  if [ -n "$fake_pid" ]; then kill "$fake_pid" 2>/dev/null || true; wait "$fake_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

start_fake_gemini "$work/fake.out" "$fake" --key test-key
fake_pid="$fake_gemini_pid"
port="$fake_gemini_port"
printf 'notes' > "$work/a.txt"

run_headless --serial --data-dir="$work/data" --endpoint="http://127.0.0.1:$port" \
  --dialog-answers="$work/a.txt$sep" > "$work/out.jsonl" 2> "$work/err.log" <<JSON
{"id":1,"object":"client","method":"SaveOrUpdateConfig","args":[{"uuid":"c1","apikey":"test-key","defaultModel":"gemini-flash-latest","autoGenSessionName":true,"genSessionNameAfter":1}]}
{"id":2,"object":"client","method":"Init"}
{"id":3,"object":"client","method":"ListModels","args":["test-key"]}
{"id":4,"object":"client","method":"ChooseFile"}
{"id":5,"object":"client","method":"ChooseFile"}
{"id":6,"object":"client","method":"SendMessageStream","args":["Hello! [[echo]]"]}
{"id":7,"object":"client","method":"SendMessageStream","args":["And now some code [[code]]"]}
not json
{"id":8,"object":"client","method":"NoSuchMethod"}
JSON

# The title runs in the background; the driver waits for it before exiting.
run_headless --data-dir="$work/data" > "$work/out2.jsonl" 2>> "$work/err.log" <<JSON
{"id":9,"object":"client","method":"ListAllSessions"}
JSON
uuid="$(grep -o '"set-session-id","args":\["[^"]*' "$work/out.jsonl" | head -1 | sed 's/.*\["//')"
run_headless --serial --data-dir="$work/data" --dialog-answers="$work/chat.md$sep$work/backup.json" \
  > "$work/out3.jsonl" 2>> "$work/err.log" <<JSON
{"id":10,"object":"client","method":"GetHistoryMessageRecord","args":["$uuid"]}
{"id":11,"object":"client","method":"ExportSession","args":["$uuid","md"]}
{"id":12,"object":"client","method":"BackupAll"}
JSON
run_headless --serial --data-dir="$work/restored" --dialog-answers="$work/backup.json" > "$work/out4.jsonl" 2>> "$work/err.log" <<JSON
{"id":13,"object":"client","method":"RestoreBackup"}
{"id":14,"object":"client","method":"ListAllSessions"}
JSON

failures=0
expect() { # file pattern description
  if ! grep -qF -- "$2" "$1"; then echo "MISSING ($3): $2"; failures=$((failures + 1)); fi
}
out="$work/out.jsonl"
for id in 1 2 3 6 7; do expect "$out" "{\"id\":$id,\"result\":" "call $id resolved"; done
expect "$out" '"result":["gemini-flash-latest","gemini-4-argon","gemini-3.8-flash"' "model list"
expect "$out" "{\"id\":4,\"result\":{\"path\":\"$work/a.txt\",\"fileType\":\"doc\"}}" "chosen file"
expect "$out" '{"id":5,"result":{"path":"","fileType":""}}' "cancelled dialog"
expect "$out" '\"mimeType\": \"text/plain\"' "attachment reached the server"
expect "$out" '{"id":null,"error":"bad request' "bad line refused"
expect "$out" '{"id":8,"error":"unknown method: client.NoSuchMethod"}' "unknown method refused"
expect "$out" '"message":"\n45\n"' "code execution output shown"
expect "$work/out2.jsonl" '"sessionName":"Hello! I am the fake Gemini server. How can I help you today?"' "automatic title"
expect "$work/out3.jsonl" "\"files\":[{\"path\":\"$work/a.txt\",\"fileType\":\"doc\"}]" "history with files"
expect "$work/out3.jsonl" "{\"id\":11,\"result\":\"$work/chat.md\"}" "export through the save dialog"
expect "$work/chat.md" 'And now some code [[code]]' "the exported prompt"
expect "$work/out3.jsonl" "{\"id\":12,\"result\":\"$work/backup.json\"}" "backup through the save dialog"
if grep -qF 'test-key' "$work/backup.json"; then echo "the API key reached the backup"; failures=$((failures + 1)); fi
expect "$work/out4.jsonl" '{"id":13,"result":{"sessions":1,"messages":4}}' "restore into an empty folder"
expect "$work/out4.jsonl" "\"uuid\":\"$uuid\"" "the restored session listed"
expect "$work/err.log" 'process file: ' "diagnostic lines on standard error"
if grep -q '^model:' "$out"; then echo "diagnostics leaked into the protocol"; failures=$((failures + 1)); fi
if [ "$failures" -ne 0 ]; then
  echo "--- out"; cat "$out"; echo "--- err"; cat "$work/err.log"
  echo "0 passed, $failures failed"
  exit 1
fi
echo "headless conversation: all checks passed"
