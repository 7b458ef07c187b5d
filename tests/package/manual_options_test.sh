#!/usr/bin/env bash
# The manual page lists exactly the options that the program's --help prints, and
# each option's entry gives the environment variable and the default that --help
# shows for it, written "Environment: NAME" and "Default: VALUE".
#
# Usage: manual_options_test.sh PROGRAM MANUAL_PAGE
#
# --help is read in either of the two layouts CLI11 prints here: kavrel's
# ("-c,--config <CONFIG>   text [env: NAME=] [default: VALUE]") and CLI11's own
# ("--seed UINT=1 (Env:NAME) Needs: --other   text"). The manual page is read from its roff
# source: every ".TP" paragraph between ".SH OPTIONS" and the next ".SH" is one
# entry, its tag line holding the option's names.
set -euo pipefail

program="$1"
page="$2"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Roff to plain text: font changes, escaped hyphens, macro names and quotes go.
plain() {
  sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' -e 's/\\(aq/'"'"'/g' -e 's/\\&//g' -e 's/\\e/\\/g' \
      -e 's/^\.[A-Z][A-Z]* *//' -e 's/"//g'
}

# --help: one line per option, NAMES (comma-separated), ENV and DEFAULT, separated
# by the unit separator (tabs would run together where ENV is empty).
help_text="$(env -i PATH="$PATH" ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
  "$program" --help)"
help_options="$(printf '%s\n' "$help_text" | awk '
  /^  +-/ {
    line = $0
    sub(/^ +/, "", line)
    # The first word holds the names ("-c,--config"); the second, in the layout of
    # CLI11 itself, the type and default ("UINT=1").
    split(line, words, / +/)
    names = words[1]
    env = ""; def = ""
    if (match(line, /\[env: [A-Za-z0-9_]+=/)) env = substr(line, RSTART + 6, RLENGTH - 7)
    else if (match(line, /\(Env:[A-Za-z0-9_]+\)/)) env = substr(line, RSTART + 5, RLENGTH - 6)
    if (match(line, /\[default: [^]]*\]/)) def = substr(line, RSTART + 10, RLENGTH - 11)
    else if (words[2] ~ /^[A-Z][A-Z:]*=/) { def = words[2]; sub(/^[^=]*=/, "", def) }
    print names "\037" env "\037" def
  }')"
[ -n "$help_options" ] || { echo "FAIL: no options found in $program --help" >&2; exit 1; }

# The manual page: one line per entry, "NAMES<TAB>BODY".
manual_options="$(awk '
  /^\.SH / { in_options = ($0 ~ /^\.SH "?OPTIONS"?$/); if (tag != "") flush(); next }
  !in_options { next }
  /^\.(TP|SS|PP|P|LP)( |$)/ { if (tag != "") flush(); expecting_tag = ($0 ~ /^\.TP/); next }
  expecting_tag { tag = $0; body = ""; expecting_tag = 0; next }
  tag != "" { body = body " " $0 }
  function flush() { print tag "\t" body; tag = "" }
  END { if (tag != "") flush() }
' "$page")"

manual_names() {
  printf '%s\n' "$manual_options" | cut -f1 | plain |
    grep -o -E '(^|[ ,])--?[A-Za-z0-9][-A-Za-z0-9]*' | sed 's/^[ ,]//' | sort
}
help_names() { printf "%s\n" "$help_options" | cut -d $'\037' -f1 | tr , "\n" | sort; }

if ! diff <(help_names) <(manual_names) >/dev/null; then
  fail "the options of $(basename "$page") differ from $program --help (< --help, > manual):"
  diff <(help_names) <(manual_names) >&2 || true
fi

# Each option's entry carries its environment variable and its default.
while IFS=$'\037' read -r names env default; do
  first="${names%%,*}"
  entry="$(printf '%s\n' "$manual_options" | plain | awk -F'\t' -v name="$first" '
    { n = split($1, words, /[ ,]+/); for (i = 1; i <= n; i++) if (words[i] == name) print $2 }')"
  if [ -n "$env" ] && [[ "$entry" != *"Environment: $env"* ]]; then
    fail "the manual entry of $first does not name its environment variable $env"
  fi
  if [ -n "$default" ] && [[ "$entry" != *"Default: $default"* ]]; then
    fail "the manual entry of $first does not give its default $default"
  fi
done <<<"$help_options"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "$(basename "$page"): $(help_names | wc -l) options agree with $(basename "$program") --help"
