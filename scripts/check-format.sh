#!/usr/bin/env bash
# Checks that C++ sources keep .clang-format (clang-format from Debian's
# clang-format package):
#   scripts/check-format.sh          the files changed against HEAD (staged,
#                                    unstaged, untracked), for the quick loop
#   scripts/check-format.sh --all    every tracked source, for the whole check
# Lists each file that differs and ends with 1; `clang-format -i FILE` mends it.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--all" ]; then
    mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
    mapfile -t files < <({ git diff --name-only HEAD; git ls-files --others --exclude-standard; } \
        | grep -E '\.(cpp|h)$' | sort -u)
fi

bad=0
for f in "${files[@]}"; do
    [ -f "$f" ] || continue
    if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
        echo "not formatted: $f (clang-format -i $f)"
        bad=1
    fi
done
[ "$bad" = 0 ] && echo "${#files[@]} sources keep .clang-format"
exit "$bad"
