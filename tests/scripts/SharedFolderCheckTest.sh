#!/usr/bin/env bash
# Drives scripts/shared-folder-check (given as the first argument) over folders of this test's own that
# stand in for the shared temporary folders: what another program makes and removes, or holds open,
# while the run ends does not count; what the run leaves, or names as its own, or still holds, fails.
set -euo pipefail
check="$1"
work="$(mktemp -d)"
holders=()
cleanup() {
  local pid
  for pid in "${holders[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

mark="run-$$"
failures=0
fail() {
  echo "FAIL ($1): $2" >&2
  failures=$((failures + 1))
}

# A fresh shared folder `$work/$1`, recorded while empty.
shared_folder() {
  mkdir -p "$work/$1/shared"
  LUMARET_TEST_RUN="$mark" bash "$check" record "$work/$1/record" "$work/$1/shared"
}

# Starts a program that holds `$2` open, carrying the run's mark when `$1` is "run"; returns once it does.
hold() {
  local ready="$work/ready-$RANDOM"
  mkfifo "$ready"
  if [[ "$1" == run ]]; then
    LUMARET_TEST_RUN="$mark" bash -c 'exec 3>"$1"; echo held; exec tail -f /dev/null >/dev/null' _ "$2" >"$ready" &
  else
    env -u LUMARET_TEST_RUN bash -c 'exec 3>"$1"; echo held; exec tail -f /dev/null >/dev/null' _ "$2" >"$ready" &
  fi
  holders+=("$!")
  read -r _ <"$ready"
  rm -f "$ready"
}

# Runs the check of case `$1` with the options that follow; `$output` and `$status` hold what it said.
# With `--remove-while-waiting FILE...` last, the files go once the check says it waits for them.
run_check() {
  local case="$1" line
  shift
  local options=() remove=()
  while [[ $# -gt 0 ]]; do
    if [[ "$1" == --remove-while-waiting ]]; then
      shift
      remove=("$@")
      break
    fi
    options+=("$1")
    shift
  done
  output=""
  status=0
  exec {out}< <(LUMARET_TEST_RUN="$mark" bash "$check" check "${options[@]}" "$work/$case/record" \
    "$work/$case/shared" 2>&1 && echo "exit 0" || echo "exit $?")
  while IFS= read -r -t 120 line <&"$out"; do
    output+="$line"$'\n'
    if [[ "$line" == Waiting* && ${#remove[@]} -gt 0 ]]; then rm -f "${remove[@]}"; fi
    if [[ "$line" == "exit "* ]]; then status="${line#exit }"; fi
  done
  exec {out}<&-
}

# The names the check gave as left by the tests, one a line.
left_names() { sed -n '/^The tests left these/,$p' <<<"$output" | sed -n 's/^  .*\///p'; }

expect() {
  local case="$1" want_status="$2" want_left="$3"
  [[ "$status" == "$want_status" ]] || fail "$case" "exit $status, expected $want_status; it said:"$'\n'"$output"
  [[ "$(left_names | sort | paste -sd' ')" == "$want_left" ]] ||
    fail "$case" "named as left: '$(left_names | paste -sd' ')', expected '$want_left'"
}

# Another build's compiler makes its file and removes it while the check waits.
shared_folder going
touch "$work/going/shared/cc1QPr16.s"
run_check going --wait 60 --remove-while-waiting "$work/going/shared/cc1QPr16.s"
expect "another program's file that goes" 0 ""

# A file still there a moment later, held by nobody, is the run's.
shared_folder stays
touch "$work/stays/shared/ccZEHi3j.s"
run_check stays --wait 0.2
expect "a file that stays" 1 "ccZEHi3j.s"

# A name of ours fails even when it goes; the other program's file that goes beside it does not.
shared_folder ours
mkdir -p "$work/ours/build/tests/voice"
touch "$work/ours/build/tests/voice/voice_tests"
chmod +x "$work/ours/build/tests/voice/voice_tests"
touch "$work/ours/shared/voice_tests.aB3dEf" "$work/ours/shared/Lumaret-x1" "$work/ours/shared/ccIlg5lq.s"
run_check ours --programs "$work/ours/build" --wait 60 --remove-while-waiting "$work/ours/shared/voice_tests.aB3dEf" \
  "$work/ours/shared/Lumaret-x1" "$work/ours/shared/ccIlg5lq.s"
expect "names of ours" 1 "Lumaret-x1 voice_tests.aB3dEf"

# A file a program of the run still holds open is the run's.
shared_folder held-by-run
hold run "$work/held-by-run/shared/socket-42"
run_check held-by-run --wait 60
expect "held by a program of the run" 1 "socket-42"

# A file that stays while another program holds it open (a long compile) is that program's.
shared_folder held-outside
hold outside "$work/held-outside/shared/cc4Hxk2b.s"
run_check held-outside --wait 0.2
expect "held by a program outside the run" 0 ""

if [[ $failures -gt 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "every case passed"
