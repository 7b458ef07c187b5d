#!/usr/bin/env bash
# The bash completions of kavrel and kavrel-feed, run the way bash-completion runs
# them: the options they offer are exactly those --help prints; kavrel offers the
# protocol values after --protocol, the tiers after -t/--tier and file names after
# -c/--config; kavrel-feed offers file names after --replay.
#
# Usage: completion_test.sh COMPLETION_DIR KAVREL KAVREL_FEED
# Exits 77 (skipped) when bash-completion is not installed.
set -euo pipefail

completions="$(cd "$1" && pwd)"
kavrel="$2"
kavrel_feed="$3"
bash_completion=/usr/share/bash-completion/bash_completion
if [ ! -f "$bash_completion" ]; then
  echo "bash-completion is not installed (scripts/install-deps installs it): skipped"
  exit 77
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/configs"
touch "$work/configs/kavrel.toml" "$work/configs/other.toml" "$work/configs/notes.txt"
mkdir "$work/configs/sub"

# Completes the words of a command line whose last word is being typed; prints
# the candidates one per line, sorted.
complete_line() {
  (
    cd "$work/configs"
    # shellcheck source=/dev/null
    . "$bash_completion"
    local command="$1"
    # shellcheck source=/dev/null
    . "$completions/$command"
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    local function_name
    function_name="$(complete -p "$command" | sed -n 's/.*-F \([^ ]*\) .*/\1/p')"
    "$function_name" "$command" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort
  )
}

help_options() {
  env -i PATH="$PATH" ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" "$1" --help |
    awk '/^  +-/ { n = split($1, names, ","); for (i = 1; i <= n; i++) print names[i] }' | sort
}

failures=0
expect() {
  local description="$1" expected="$2"
  shift 2
  local actual
  actual="$(complete_line "$@")"
  if [ "$actual" != "$expected" ]; then
    echo "FAIL: $description: '$*' (< expected, > offered):" >&2
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") >&2 || true
    failures=$((failures + 1))
  fi
}

expect "kavrel's options are those of its --help" "$(help_options "$kavrel")" kavrel -
expect "kavrel-feed's options are those of its --help" "$(help_options "$kavrel_feed")" kavrel-feed -
expect "long options by prefix" "$(printf '%s\n' --quic-url)" kavrel --quic
expect "protocols" "$(printf '%s\n' quic ws)" kavrel --protocol ""
expect "protocol by prefix, --protocol=VALUE" "quic" kavrel --protocol=q
expect "tiers after --tier" "$(printf '%s\n' A B C)" kavrel --tier ""
expect "tiers after -t" "$(printf '%s\n' A B C)" kavrel -n 5 -t ""
expect "files after -c" "$(printf '%s\n' kavrel.toml notes.txt other.toml sub)" kavrel -c ""
expect "files after --config, by prefix" "$(printf '%s\n' kavrel.toml)" kavrel --config k
expect "nothing to offer for a URL" "" kavrel --websocket-url ""
expect "files after --replay" "$(printf '%s\n' kavrel.toml notes.txt other.toml sub)" kavrel-feed --replay ""
expect "kavrel-feed's options by prefix" "$(printf '%s\n' --quic --quiet)" kavrel-feed --qui

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "completions agree with --help and offer the values expected"
