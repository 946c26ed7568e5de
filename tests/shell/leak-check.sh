#!/usr/bin/env bash
# Runs a shell test program under LeakSanitizer (the ASan build) and sets
# aside the leaks that system libraries make by themselves: GTK's widgets,
# the font cache, JavaScriptCore's per-thread data, the loader.
#
#   leak-check.sh SOURCE_DIR RULES PROGRAM [ARGS...]
#
# RULES lists "leak:PATTERN" lines (lsan.supp). A leak is set aside only when
# one of its frames matches a pattern (a function name or a library), and no
# frame of ours (a source file under SOURCE_DIR, or a kestrel:: symbol) sits
# between the allocation and the caller of the matching frames. So a leak made
# inside GTK while it draws a list is set aside, while the same leak made by a
# callback of ours that GTK called is reported, and so is a value that our
# code got from a library and never freed (the library's frames are then
# called from ours).
#
# LeakSanitizer's own suppressions cannot say this: they drop a leak when any
# frame matches, wherever our frames are.
set -uo pipefail
root="${1:?source folder}"
rules="${2:?rules file}"
shift 2

dir="$(mktemp -d /tmp/kestrel-leak-check.XXXXXX)"
trap 'rm -rf "$dir"' EXIT
LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}exitcode=23:fast_unwind_on_malloc=0" \
  "$@" >"$dir/out" 2>"$dir/err"
status=$?
cat "$dir/out"
cat "$dir/err" >&2
# 23: the program ended and LeakSanitizer found leaks; anything else is the
# program's own result.
[ "$status" -eq 23 ] || exit "$status"

patterns="$(sed -n 's/^leak://p' "$rules")"
awk -v root="$root/" -v patterns="$patterns" '
  BEGIN { n = split(patterns, rule, "\n") }
  function matches(line, i) {
    for (i = 1; i <= n; i++) if (rule[i] != "" && index(line, rule[i])) return i
    return 0
  }
  function ours(line) { return index(line, root) > 0 || index(line, " kestrel::") > 0 }
  function judge(   i, r, end, why) {
    if (count == 0) return
    why = ""
    for (i = 0; i < count; i++) {
      if (ours(frame[i])) break
      r = matches(frame[i])
      if (!r) continue
      # The run of frames this rule covers, then the frame that called into it.
      for (end = i; end + 1 < count && matches(frame[end + 1]) == r; end++) {}
      if (end + 1 < count && ours(frame[end + 1])) break
      why = rule[r]
      break
    }
    if (why != "") set_aside[why]++
    else { reported++; print head > "/dev/stderr"; for (i = 0; i < count; i++) print frame[i] > "/dev/stderr"; print "" > "/dev/stderr" }
  }
  /^(Direct|Indirect) leak of / { judge(); head = $0; count = 0; inleak = 1; next }
  inleak && /^ +#[0-9]+ / { frame[count++] = $0; next }
  inleak { judge(); count = 0; inleak = 0 }
  END {
    judge()
    for (r in set_aside) printf "leak-check: set aside %d leak(s) inside system code (%s)\n", set_aside[r], r
    if (reported) { printf "leak-check: %d leak(s) with our code on the stack (above)\n", reported > "/dev/stderr"; exit 1 }
  }
' "$dir/err" || exit 23

# The leaks were the libraries'; the program's own verdict stands.
if grep -q '^\[  FAILED  \]' "$dir/out" || ! grep -q '^\[  PASSED  \]' "$dir/out"; then
  echo "leak-check: the tests did not all pass" >&2
  exit 1
fi
exit 0
