# Shared by the benchmark scripts, which source it: the programs they need, a working folder in
# tmpfs, and the text pages they all time.

# This folder, where alternate.py is (the scripts' Python parts time their commands with it).
bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Prints the comment at the top of the script, its usage, and ends it, when the script's first
# argument (passed on as $1) is -h or --help.
usage_on_help() {
  case ${1-} in
  -h | --help) sed -n '2,/^[^#]/{/^#/{s/^# \{0,1\}//;p}}' "$0"; exit 0 ;;
  esac
}

# Fails, naming it, when one of the programs is not on the PATH.
require_programs() {
  local p
  for p in "$@"; do
    command -v "$p" >/dev/null || { echo "missing $p (scripts/deps.sh bench installs it)" >&2; exit 1; }
  done
}

# Fails unless GNU time, which tells the peak memory of a command, is there.
require_gnu_time() {
  [ -x /usr/bin/time ] || { echo "missing /usr/bin/time (scripts/deps.sh bench installs it)" >&2; exit 1; }
}

# Makes a working folder named after $1 in /dev/shm (BENCH_DIR, else TMPDIR where there is no
# tmpfs), removed when the script ends, and goes into it; $work names it.
enter_work_dir() {
  local base=${BENCH_DIR:-/dev/shm}
  [ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
  work=$(mktemp -d "$base/$1-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  cd "$work"
}

# Eight different A4 text pages of 1728 x 1143 (text1.pbm to text8.pbm); given a count and a
# name, also that many pages of them in turn as one PBM stream under that name.
make_text_pages() {
  local i l p
  for i in 1 2 3 4 5 6 7 8; do
    for l in $(seq 1 34); do
      echo "Page $i, line $l: $(printf '%*s' $((l % 9)) '')the quick brown fox jumps over the lazy dog $((i * l * 7919))."
    done | pbmtext | pamenlarge 2 | pnmpad -width=1728 -height=1143 -halign=0.$i -valign=0.3 > "text$i.pbm"
  done
  [ $# -eq 2 ] || return 0
  for p in $(seq 1 "$1"); do cat "text$(((p - 1) % 8 + 1)).pbm"; done > "$2"
}

# Times the "name|command" arguments $2... over $1 alternating rounds (alternate.py), then
# runs the Python report on standard input, which finds the round count in `rounds`, the
# (name, command) pairs in `cmds` and their median seconds by name in `med`.
report_medians() {
  local report
  report=$(cat)
  PYTHONPATH="$bench_dir" python3 -c "import sys
from alternate import medians, named_commands
rounds = int(sys.argv[1])
cmds = named_commands(sys.argv[2:])
med = medians(cmds, rounds)
$report" "$@"
}
