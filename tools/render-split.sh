#!/bin/bash
# Renders the frame of a scene in horizontal bands, each by a process of its
# own run through GNU parallel (Debian package `parallel'), on this machine
# or on the machines of an ssh login file, and joins the bands into one PNG
# with `quorin --join'. Every band is rendered with --region, so the joined
# picture holds exactly the pixels of a whole-frame render.
#
#   tools/render-split.sh -p PARTS -o OUTPUT.png [-j JOBS] [-S SSHLOGINFILE] SCENE [-- QUORIN-OPTIONS]
#
# QUORIN names the program here (default: build/quorin of this tree, else
# quorin on the PATH); REMOTE_QUORIN the program on the other machines
# (default: quorin on their PATH). With -S the scene and the files it names
# below its folder are sent to each machine first (--basefile); files named
# by an absolute path or outside the scene's folder must be there already.
#
# Exit status: 0 done; 2 bad command line or GNU parallel missing; 1 a part
# failed twice (it is retried once) or its picture did not come back; 3 the
# picture could not be written; the program's own status when the scene
# cannot be read.
set -u

me=render-split.sh

usage() {
    cat >&2 <<'EOF'
Usage: render-split.sh -p PARTS -o OUTPUT.png [-j JOBS] [-S SSHLOGINFILE] SCENE [-- QUORIN-OPTIONS]
  -p PARTS         split the frame into PARTS horizontal bands, rendered as separate processes
  -o OUTPUT.png    the joined picture
  -j JOBS          parts rendered at once on each machine, each on every core (default 1)
  -S SSHLOGINFILE  render on the machines listed in the file (GNU parallel's --sshloginfile)
  QUORIN-OPTIONS   options for every part, e.g. --size 3840x2160 or --strict (not -o or --region)
EOF
}

bad_usage() {
    echo "$me: $1" >&2
    usage
    exit 2
}

is_count() { [[ $1 =~ ^[1-9][0-9]{0,5}$ ]]; }

parts= output= jobs=1 sshloginfile=
while getopts ":p:o:j:S:h" opt; do
    case $opt in
        p) is_count "$OPTARG" || bad_usage "bad number of parts \`$OPTARG'"; parts=$OPTARG ;;
        o) output=$OPTARG ;;
        j) is_count "$OPTARG" || bad_usage "bad number of jobs \`$OPTARG'"; jobs=$OPTARG ;;
        S) sshloginfile=$OPTARG ;;
        h) usage; exit 0 ;;
        :) bad_usage "option \`-$OPTARG' needs a value" ;;
        *) bad_usage "unknown option \`-$OPTARG'" ;;
    esac
done
shift $((OPTIND - 1))
[ -n "$parts" ] || bad_usage "the number of parts (-p) is missing"
[ -n "$output" ] || bad_usage "the output picture (-o) is missing"
[[ ${output,,} == *?.png && ${output##*/} != .png ]] || bad_usage "cannot write \`$output': the file name must end in .png"
[ $# -ge 1 ] || bad_usage "the scene file is missing"
scene=$1
shift
if [ $# -gt 0 ]; then
    [ "$1" = -- ] || bad_usage "unexpected argument \`$1' (options for quorin go after --)"
    shift
fi
options=("$@")
for option in "${options[@]}"; do
    case $option in
        -o | -o* | --output | --output=* | --region | --region=* | --join | --join=* | --print-size | --print-files | -w | --watch)
            bad_usage "the option \`$option' cannot be given for the parts" ;;
    esac
done
if [ -n "$sshloginfile" ] && [ ! -r "$sshloginfile" ]; then
    bad_usage "cannot read the ssh login file \`$sshloginfile'"
fi
if ! command -v parallel >/dev/null 2>&1; then
    echo "$me: GNU parallel is needed: install the Debian package \`parallel'" >&2
    exit 2
fi

here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${QUORIN:-}" ]; then
    if [ -x "$here/../build/quorin" ]; then QUORIN=$here/../build/quorin; else QUORIN=quorin; fi
fi
remote_quorin=${REMOTE_QUORIN:-quorin}

# The frame size, after any --size among the options; the scene is read as
# every part will read it.
size=$("$QUORIN" "${options[@]}" --print-size "$scene")
status=$?
[ $status -eq 0 ] || exit $status
width=${size%x*}
height=${size#*x}
if [ "$parts" -gt "$height" ]; then
    bad_usage "cannot split a frame $height pixels high into $parts parts"
fi

# The parts are written into a private folder beside the picture, which goes
# when the script ends, whatever happens.
if [ -d "$output" ]; then
    echo "Cannot write \`$output': Is a directory" >&2
    exit 3
fi
if [ -e "$output" ] && [ ! -w "$output" ]; then
    echo "Cannot write \`$output': Permission denied" >&2
    exit 3
fi
outdir=$(dirname "$output")
stage=$(mktemp -d "$outdir/.render-split.XXXXXX" 2>/dev/null)
if [ -z "$stage" ]; then
    echo "Cannot write \`$output': cannot create a file in \`$outdir'" >&2
    exit 3
fi
stage=$(cd "$stage" && pwd)
trap 'rm -rf "$stage"' EXIT
trap 'exit 130' INT TERM

# One line per part: its file name and its region, X1 and Y1 exclusive. The
# parts are BMP files: written and read again at once, with the same 8-bit
# pixels as PNG, where only the joined picture needs compressing.
digits=${#parts}
for ((i = 0; i < parts; i++)); do
    printf "part-%0${digits}d.bmp 0,%d,%d,%d\n" "$i" $((i * height / parts)) "$width" $(((i + 1) * height / parts))
done >"$stage/parts"

# A failed part is tried once more; the first part that fails twice stops
# the others soon after. The progress bar is drawn on a terminal only. One
# part at a time on each machine, using every core of it: two at once were
# no quicker here, and hold two parts in memory.
common=(--retries 2 --halt soon,fail=1 --joblog "$stage/joblog" -j "$jobs" --colsep ' ')
[ -t 2 ] && common+=(--bar)
quoted_options=$(printf ' %q' "${options[@]}")
[ ${#options[@]} -gt 0 ] || quoted_options=
if [ -z "$sshloginfile" ]; then
    command="$(printf %q "$QUORIN")$quoted_options --region {2} -o $(printf %q "$stage")/{1} $(printf %q "$scene") >/dev/null"
    parallel "${common[@]}" "$command" :::: "$stage/parts"
    status=$?
else
    # On the other machines everything happens in a folder of the login
    # folder: the scene and the files it names below its own folder are
    # sent there once per machine, each part comes back into the private
    # folder here, and what was sent or made there is removed at the end.
    scene_dir=$(cd "$(dirname "$scene")" && pwd)
    scene_name=$(basename "$scene")
    transfers=()
    files=$(cd "$scene_dir" && "$QUORIN" "${options[@]}" --print-files "$scene_name")
    status=$?
    [ $status -eq 0 ] || exit $status
    while IFS= read -r file; do
        case $file in
            /* | ../* | */../*)
                echo "$me: \`$file' is outside the scene's folder: it must be on the other machines at that place" >&2 ;;
            *) transfers+=(--basefile "$scene_dir/./$file") ;;
        esac
    done <<<"$files"
    workdir=.quorin-render-split-$(hostname)-$$
    command="$(printf %q "$remote_quorin")$quoted_options --region {2} -o {1} $(printf %q "$scene_name") >/dev/null"
    parallel "${common[@]}" --sshloginfile "$sshloginfile" --workdir "$workdir" "${transfers[@]}" \
        --return "$stage/./{1}" --cleanup "$command" :::: "$stage/parts"
    status=$?
fi

if [ $status -ne 0 ]; then
    # The job log holds the last try of each part that ran.
    reported=0
    while IFS=$'\t' read -r seq host _ _ _ _ exitval signal cmd; do
        [ "$seq" = Seq ] && continue
        if [ "$exitval" != 0 ] || [ "$signal" != 0 ]; then
            echo "$me: band $((seq - 1)) failed on ${host/:/this machine} (exit $exitval, signal $signal) after a retry: $cmd" >&2
            reported=1
        fi
    done <"$stage/joblog"
    [ $reported -eq 1 ] || echo "$me: GNU parallel failed (status $status)" >&2
    exit 1
fi

# GNU parallel can count a part done that never reached this machine (a
# remote login without a SHELL, a full disk there): say which band is missing
# rather than joining fewer.
missing=0
while read -r file _; do
    if [ ! -f "$stage/$file" ]; then
        echo "$me: band $((10#${file//[!0-9]/})) was reported done but its picture did not come back" >&2
        missing=1
    fi
done <"$stage/parts"
[ $missing -eq 0 ] || exit 1

# Every part is there: `quorin --join' writes the picture under a temporary
# name beside it and renames it when complete.
"$QUORIN" --join "$output" "$stage"/part-*.bmp
