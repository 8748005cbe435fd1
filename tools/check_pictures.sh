#!/bin/sh
# Renders every scene of data/ (and the benchmark scenes, when their folder is
# there) headless to BMP with one and with two threads, and compares each
# picture byte for byte with the checksum stored in tests/pictures/. A change
# that is meant to be only faster must leave every one of them alone.
#
#   tools/check_pictures.sh [--update] [QUORIN]
#
# QUORIN defaults to build/quorin. --update rewrites the stored checksums from
# the one-thread pictures (after a change that is meant to alter pictures);
# the two-thread pictures must still equal them. BENCH_SCENES names the folder
# of the benchmark scenes (default ../shared/bench/quorin beside the project).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
update=0
if [ "${1:-}" = "--update" ]; then update=1; shift; fi
quorin=$(realpath "${1:-$top/build/quorin}")
sums=$top/tests/pictures/checksums.txt
bench=${BENCH_SCENES:-$top/../shared/bench/quorin}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Scenes that name files outside the project (the benchmark's generated
# meshes) are left out.
scenes=""
for f in "$top"/data/*.quorin; do scenes="$scenes $f"; done
if [ -d "$bench" ]; then
    for f in "$bench"/*.quorin; do
        grep -q '^[[:space:]]*file[[:space:]]' "$f" || scenes="$scenes $f"
    done
else
    echo "check_pictures: no benchmark scenes at $bench; checking data/ only" >&2
fi

fail=0
: > "$work/new"
for scene in $scenes; do
    case $scene in "$top"/data/*) key=data/$(basename "$scene") ;; *) key=bench/$(basename "$scene") ;; esac
    sum1=""
    before=$fail
    fail=0
    for threads in 1 2; do
        out=$work/picture-$threads.bmp
        if ! (cd "$top" && "$quorin" -o "$out" -j "$threads" "$scene" > "$work/log" 2>&1); then
            echo "FAIL $key -j $threads: the render failed:" >&2
            cat "$work/log" >&2
            fail=1
            continue
        fi
        sum=$(sha256sum "$out" | cut -d' ' -f1)
        if [ "$threads" = 1 ]; then
            sum1=$sum
            echo "$sum  $key" >> "$work/new"
        elif [ "$sum" != "$sum1" ]; then
            echo "FAIL $key: the two-thread picture differs from the one-thread picture" >&2
            fail=1
        fi
        if [ $update = 0 ]; then
            stored=$(awk -v k="$key" '$2 == k { print $1 }' "$sums" 2>/dev/null)
            if [ -z "$stored" ]; then
                echo "FAIL $key: no stored checksum (run with --update if the scene is new)" >&2
                fail=1
            elif [ "$sum" != "$stored" ]; then
                echo "FAIL $key -j $threads: the picture changed" >&2
                fail=1
            fi
        fi
    done
    if [ $fail = 0 ]; then echo "ok   $key"; fi
    [ "$before" = 0 ] || fail=1
done
if [ $update = 1 ]; then
    [ $fail = 0 ] || { echo "check_pictures: not updating, some renders failed" >&2; exit 1; }
    sort -k2 "$work/new" > "$sums"
    echo "check_pictures: wrote $sums"
fi
exit $fail
