#!/usr/bin/env bash
# Runs the examples of a document as written, in order, in a fresh folder made by the example
# job (scripts/examples.sh), with the built tools first on the PATH, so that the README and the
# manual pages cannot drift from what the tools do.
# Usage: tests/doc_examples_test.sh BUILD-DIR DOCUMENT
#   README.md: every indented block, and every fenced block marked sh, bash or shell or not
#     marked at all, outside the sections that run in the source folder (those named in
#     source_sections below). Show sample output in a fence marked text.
#   a manual page (*.1): every .B line of its EXAMPLES section.
# A line that holds "[not run]" is left out: one that needs a display, root, or the like.
# The commands run in one bash with -e and -o pipefail, as lines typed one after another;
# one that fails is named by its line in the document. Status 77 (skipped) when a program
# the examples use is missing, unless PLYJOIN_REQUIRE_PEERS is set.
set -euo pipefail
[ $# -eq 2 ] || { echo "Usage: tests/doc_examples_test.sh BUILD-DIR DOCUMENT" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
doc=$(realpath "$2")
name=${doc#"$root"/}

# Sections of the README whose commands run in the source folder, or for long.
source_sections='Getting started|Benchmarks'

work=$(mktemp -d "${TMPDIR:-/tmp}/doc-examples-XXXXXX")
keep=0
trap '[ $keep -eq 1 ] || rm -rf "$work"' EXIT

if ! "$root/scripts/examples.sh" --no-build "$build" "$work/examples" </dev/null >"$work/examples.log" 2>&1; then
  cat "$work/examples.log"
  echo "$name: the example job failed (above)" >&2
  exit 1
fi

# The commands, each on the line it stands on in the document (the other lines empty), so that
# bash's line numbers are the document's.
case $doc in
*.md)
  awk -v skip="^## ($source_sections)" '
    /^```/ {
      if (fence) { fence = 0 } else { fence = 1; info = substr($0, 4); gsub(/[ \t]/, "", info) }
      print ""; code = 0; prev_blank = 0; next
    }
    fence {
      print (info ~ /^(|sh|bash|shell)$/ && !skipped && index($0, "[not run]") == 0) ? $0 : ""
      next
    }
    /^## / { skipped = ($0 ~ skip) }
    /^[ \t]*$/ { print ""; prev_blank = 1; next }
    /^(    |\t)/ && (code || prev_blank) {
      code = 1; prev_blank = 0
      line = $0; sub(/^(    |\t)/, "", line)
      print (skipped || index(line, "[not run]") > 0) ? "" : line
      next
    }
    { code = 0; prev_blank = 0; print "" }
  ' "$doc" > "$work/commands.sh"
  ;;
*.[1-9])
  awk '
    /^\.SH/ { examples = ($0 ~ /^\.SH +"?EXAMPLES"?$/) }
    examples && /^\.B / && index($0, "[not run]") == 0 {
      line = substr($0, 4)
      gsub(/\\-/, "-", line); gsub(/\\\(aq/, "\047", line); gsub(/\\\(dq/, "\"", line)
      gsub(/\\\(ti/, "~", line); gsub(/\\&/, "", line); gsub(/\\e/, "\\", line)
      print line
      next
    }
    { print "" }
  ' "$doc" > "$work/commands.sh"
  ;;
*) echo "$name: neither a README (.md) nor a manual page" >&2; exit 2 ;;
esac
if ! grep -q '[^[:space:]]' "$work/commands.sh"; then
  echo "$name: no examples found" >&2
  exit 1
fi

export PATH="$build:$PATH" DOC_NAME="$name" MISSING="$work/missing"
status=0
# Standard input is no terminal, so that a key pressed while the tests run stops no copy.
(
  cd "$work/examples"
  exec bash --noprofile --norc -c '
    command_not_found_handle() { echo "$1" >> "$MISSING"; echo "$1: command not found" >&2; return 127; }
    failed() {
      local line
      line=$(sed -n "$2{s/^[[:space:]]*//;p}" "$0")
      echo "$DOC_NAME:$2: exit status $1: $line" >&2
      exit "$1"
    }
    set -eET -o pipefail
    trap '\''failed $? $LINENO'\'' ERR
    # Each command of the document as it runs, with its line (not those inside functions). The
    # trap stays on one line: a line break in it would count in the $LINENO it passes.
    traced() { [ "${BASH_SOURCE[1]-}" = "$0" ] && [ "${FUNCNAME[*]}" = "traced source" ] && echo "+ $DOC_NAME:$1: $2" >&2 || true; }
    trap '\''traced $LINENO "$BASH_COMMAND"'\'' DEBUG
    . "$0"
  ' "$work/commands.sh" </dev/null
) || status=$?
if [ $status -ne 0 ]; then
  if [ -s "$work/missing" ] && [ -z "${PLYJOIN_REQUIRE_PEERS-}" ]; then
    echo "skipped: the examples use $(sort -u "$work/missing" | paste -sd' '), which is not installed"
    exit 77
  fi
  keep=1
  echo "$name: an example failed (above); its folder is kept: $work/examples" >&2
  exit 1
fi
echo "$name: $(grep -c '[^[:space:]]' "$work/commands.sh") lines of examples ran"
