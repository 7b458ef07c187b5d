#!/usr/bin/env bash
# Every file or directory a document names in backticks exists in the tree, so
# the map of the house cannot drift from the house.
#   named_paths_test.sh SOURCE_DIR DOCUMENT...
set -euo pipefail
root="$1"
shift
missing=0
for document in "$@"; do
  # A path is a backticked word with a slash in it, or a file name with an extension.
  while IFS= read -r path; do
    if [ ! -e "$root/$path" ]; then
      echo "$document names $path, which does not exist" >&2
      missing=1
    fi
  done < <(grep -o '`[^` ]*`' "$document" | tr -d '`' |
           grep -E '^[A-Za-z0-9_.-]+/[A-Za-z0-9_./-]*$|^[A-Za-z0-9_-]+\.(md|cpp|hpp|sh|toml|txt)$' | sort -u)
done
exit "$missing"
