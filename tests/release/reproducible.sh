#!/usr/bin/env bash
# Builds the release twice and compares the bytes. The two builds start from two copies of this
# tree (each committed with the date of this tree's last commit) at paths of different lengths,
# one with spaces, in fresh build folders (one inside its copy, one outside), and run under
# different time zones, languages and file mode masks, as on two machines. Reuses nothing from
# other builds.
#
#   tests/release/reproducible.sh      exit 0 when every file of the two releases is identical
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zapload-release.XXXXXX")
trap 'rm -rf "$work"' EXIT
epoch=$(git -C "$root" log -1 --format=%ct)

# The tree as it is, uncommitted changes and new files included, as a one-commit repository.
copy_tree() {
  local dest=$1
  mkdir -p "$dest"
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
     while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
     tar --null -T - -cf -) | tar -C "$dest" -xf -
  git -C "$dest" init -q
  git -C "$dest" add -A
  GIT_COMMITTER_DATE="@$epoch" GIT_AUTHOR_DATE="@$epoch" \
    git -C "$dest" -c user.name=release-test -c user.email=release-test@localhost \
      commit -q -m "tree under test"
}

one=$work/a
two="$work/the second machine/keeps its sources/deeper"
copy_tree "$one/src"
copy_tree "$two/src"

start=$SECONDS
(unset SOURCE_DATE_EPOCH; export TZ=UTC LANG=C.UTF-8; umask 022
 bash "$one/src/scripts/release.sh" "$one/out") > "$work/first.log" 2>&1 ||
  { cat "$work/first.log"; echo "first release build failed" >&2; exit 1; }
echo "first release build: $((SECONDS - start)) s"
start=$SECONDS
(unset SOURCE_DATE_EPOCH; export TZ=Asia/Shanghai LANG=zh_CN.UTF-8; umask 077
 bash "$two/src/scripts/release.sh" --build-dir "$work/build elsewhere" "$two/out") > "$work/second.log" 2>&1 ||
  { cat "$work/second.log"; echo "second release build failed" >&2; exit 1; }
echo "second release build: $((SECONDS - start)) s"

grep '^release: SHA-256' "$work/first.log"
(cd "$one/out/quorlin-update-1.0.0.1" && sha256sum --quiet -c SHA256SUMS)
python3 "$root/tests/release/compare_release.py" "$one/out" "$two/out" "$epoch"
