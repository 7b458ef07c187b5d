#!/usr/bin/env bash
# Builds the Debian package with scripts/package (without lintian), unpacks it into
# a scratch directory (dpkg-deb -x: nothing is installed on this machine) and
# checks its control fields, its file list and that the unpacked programs run.
#
# Usage: package_test.sh [DEB]
#   DEB: check this package instead of building one.
set -euo pipefail
cd "$(dirname "$0")/../.."

version="$(sed -n 's/^project(kavrel VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)"
version_text="$(sed -n 's/.*version_text = "\(.*\)";/\1/p' src/main/version.hpp)"
arch="$(dpkg --print-architecture)"

if [ $# -ge 1 ]; then
  deb="$1"
else
  # The build's output goes on to the test's log; its last line names the package.
  deb="$(scripts/package --no-lintian | tee /dev/stderr | tail -n 1)"
fi

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check_equal() {
  if [ "$2" != "$3" ]; then
    fail "$1: got '$2', expected '$3'"
  fi
}

[ "$(basename "$deb")" = "kavrel_${version}_${arch}.deb" ] || fail "package file name $(basename "$deb")"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
check_equal "Package" "$(field Package)" kavrel
check_equal "Version" "$(field Version)" "$version"
check_equal "Architecture" "$(field Architecture)" "$arch"
[ -n "$(field Maintainer)" ] || fail "no Maintainer field"
check_equal "Recommends" "$(field Recommends)" bash-completion
description="$(field Description)"
[ "$(printf '%s\n' "$description" | wc -l)" -ge 3 ] || fail "no long description: $description"
printf '%s\n' "$description" | awk 'length > 80 { exit 1 }' || fail "a description line is over 80 columns"

# The changelog's newest entry is this version.
check_equal "doc/changelog's version" "$(dpkg-parsechangelog -l doc/changelog -S Version)" "$version"

# The manual pages name this version.
for page in kavrel kavrel-feed; do
  grep -q "^\.TH .* \"kavrel $version\" " "doc/$page.1" || fail "doc/$page.1's .TH line does not name kavrel $version"
done
grep -qF "kavrel $version_text" <(sed 's/\\-/-/g' doc/kavrel.1) || fail "doc/kavrel.1 does not show the version as kavrel $version_text"

# Depends: ca-certificates, and every shared library the programs link comes from
# a package it names, with the version dpkg-shlibdeps computed (a hand-written list
# would have none).
depends="$(field Depends)"
depends_names="$(printf '%s\n' "$depends" | tr ',' '\n' | sed -e 's/^ *//' -e 's/[ (].*//' | sort -u)"
grep -qx ca-certificates <<<"$depends_names" || fail "Depends lacks ca-certificates: $depends"
grep -q 'libc6 (>= ' <<<"$depends" || fail "Depends has no versioned libc6 (not computed by dpkg-shlibdeps?): $depends"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"

for program in kavrel kavrel-feed; do
  binary="$work/root/usr/bin/$program"
  [ -x "$binary" ] || { fail "usr/bin/$program missing or not executable"; continue; }
  needed="$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')"
  while read -r library; do
    case "$library" in
      *asan* | *ubsan* | *tsan*) fail "$program links the sanitizer runtime $library" ;;
    esac
    path="$(ldd "$binary" | awk -v lib="$library" '$1 == lib { print $3 }')"
    [ -n "$path" ] || { fail "$program: $library not found on this machine"; continue; }
    owner="$(dpkg -S "$path" 2>/dev/null || dpkg -S "$(readlink -f "$path")" 2>/dev/null ||
      dpkg -S "${path#/usr}" 2>/dev/null || dpkg -S "/usr$path" 2>/dev/null || true)"
    owner="${owner%%:*}"
    if [ -z "$owner" ]; then
      fail "$program: no package owns $path"
    elif ! grep -qx "$owner" <<<"$depends_names"; then
      fail "$program links $library of $owner, which Depends does not name: $depends"
    fi
  done <<<"$needed"
  if readelf -S "$binary" | grep -q '\.debug_info'; then fail "$program carries debug information"; fi
done

# The file list: what a user needs and nothing else, owned by root, with the
# usual modes.
expected_files="$(cat <<LIST
-rwxr-xr-x root/root ./usr/bin/kavrel
-rwxr-xr-x root/root ./usr/bin/kavrel-feed
-rw-r--r-- root/root ./usr/share/bash-completion/completions/kavrel
-rw-r--r-- root/root ./usr/share/bash-completion/completions/kavrel-feed
-rw-r--r-- root/root ./usr/share/doc/kavrel/README.md
-rw-r--r-- root/root ./usr/share/doc/kavrel/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/kavrel/copyright
-rw-r--r-- root/root ./usr/share/doc/kavrel/kavrel.example.toml
-rw-r--r-- root/root ./usr/share/man/man1/kavrel-feed.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/kavrel.1.gz
LIST
)"
actual_files="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | sort -k3)"
if [ "$actual_files" != "$expected_files" ]; then
  fail "the package's files differ from the list expected (< expected, > package):"
  diff <(printf '%s\n' "$expected_files") <(printf '%s\n' "$actual_files") >&2 || true
fi
bad_directories="$(dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root") { print }')"
[ -z "$bad_directories" ] || fail "directories not 0755 root/root: $bad_directories"
cmp -s <(gzip -dc "$work/root/usr/share/doc/kavrel/changelog.gz") doc/changelog || fail "changelog.gz is not doc/changelog"
for page in kavrel kavrel-feed; do
  gzip -t "$work/root/usr/share/man/man1/$page.1.gz" || fail "$page.1.gz is not gzip"
  cmp -s <(gzip -dc "$work/root/usr/share/man/man1/$page.1.gz") "doc/$page.1" || fail "$page.1.gz is not doc/$page.1"
done

# The unpacked programs run with the system's libraries.
check_equal "kavrel --version" "$("$work/root/usr/bin/kavrel" --version)" "kavrel $version_text"
[[ "$version_text" == "$version "* ]] || fail "src/main/version.hpp says $version_text, the project $version"
"$work/root/usr/bin/kavrel-feed" --help >/dev/null || fail "kavrel-feed --help failed"
"$work/root/usr/bin/kavrel-feed" --generate 1 | grep -q '"type"' || fail "kavrel-feed --generate 1 printed no message"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s) in $deb" >&2
  exit 1
fi
echo "$(basename "$deb"): control fields, Depends ($depends), files and programs as expected"
