#!/bin/sh
# Lists the C++ files that differ from the style in .clang-format and fails
# when there is one. `scripts/check-format.sh --fix` formats them instead.
set -eu
cd "$(dirname "$0")/.."
# Every C++ source of the tree; build folders are not the project's.
files=$(find . \( -path ./build -o -path './build-*' -o -path ./.git \) -prune -o \
  \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -type f -print | sort)
if [ "${1:-}" = "--fix" ]; then
  clang-format -i $files
  exit 0
fi
drift=""
for f in $files; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || drift="$drift $f"
done
if [ -n "$drift" ]; then
  echo "check-format: these files differ from .clang-format (scripts/check-format.sh --fix formats them):" >&2
  for f in $drift; do echo "  $f" >&2; done
  exit 1
fi
echo "check-format: every C++ file follows .clang-format"
