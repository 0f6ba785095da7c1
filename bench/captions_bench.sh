#!/bin/sh
# Peak memory and time of mivo-app reading one large captions file: a
# generated WebVTT file of about MB megabytes (60 by default) of short cues,
# as automatic captions cut word by word write them, imported into a fresh
# library three ways: as a transcript (no speakers), as a meeting (a voice
# tag on every cue, two speakers taking turns, so that no two cues merge),
# and through a kept folder (the voice-tagged file again, in a folder kept
# without a kind). Figures from /usr/bin/time: peak resident size and
# elapsed time of the whole command.
#   bench/captions_bench.sh [MIVO-APP] [MB]
set -eu
app=${1:-build/app/mivo-app}
megabytes=${2:-60}
dir=$(mktemp -d /tmp/mivo-captions-bench-XXXXXX)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/kept"
python3 - "$dir" "$megabytes" <<'PY'
import random, sys
root, size = sys.argv[1], int(sys.argv[2]) * 1000 * 1000
random.seed(42)
words = "so we ship it on friday then budget team plan yes no ok".split()
def write(path, voiced):
    with open(path, "w") as f:
        f.write("WEBVTT\n\n")
        written, cue = 8, 0
        while written < size:
            start = cue * 0.25
            line = "%02d:%02d.%03d --> %02d:%02d.%03d\n" % (
                start // 60, start % 60, round(start * 1000) % 1000,
                (start + 0.25) // 60, (start + 0.25) % 60, round((start + 0.25) * 1000) % 1000)
            # Minutes past 99 keep growing: the reader takes any number of them.
            text = random.choice(words)
            if voiced: text = "<v %s>%s" % ("AB"[cue % 2], text)
            block = line + text + "\n\n"
            f.write(block)
            written += len(block)
            cue += 1
    return cue
cues = write(root + "/plain.vtt", False)
voiced = write(root + "/kept/voiced.vtt", True)
print("%d cues without speakers, %d with" % (cues, voiced))
PY
ls -l "$dir/plain.vtt" "$dir/kept/voiced.vtt" | awk '{ printf "%s: %.1f MB\n", $NF, $5 / 1e6 }' |
  sed "s|$dir/||"
measure() {
  label=$1
  shift
  rm -f "$dir/library.sqlite"*
  /usr/bin/time -f "%M %e" -o "$dir/time" "$@" >"$dir/out" 2>&1 || { cat "$dir/out"; exit 1; }
  read -r kib seconds <"$dir/time"
  awk -v label="$label" -v kib="$kib" -v s="$seconds" \
    'BEGIN { printf "%-34s %7.0f MiB %7.2f s\n", label, kib / 1024, s }'
}
library="$dir/library.sqlite"
export MIVO_MCP_SOCKET="$dir/agent.sock"
measure "import, transcript" "$app" import --library "$library" "$dir/plain.vtt"
measure "import --kind meeting" "$app" import --library "$library" --kind meeting \
  "$dir/kept/voiced.vtt"
measure "folders add (a meeting by its tags)" "$app" folders add --library "$library" "$dir/kept"
