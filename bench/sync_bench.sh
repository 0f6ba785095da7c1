#!/bin/sh
# How fast mivo-app keeps a folder: a generated folder of N notes (10,000 by
# default, about 60 words each, in 100 sub-folders) kept by a fresh library
# (every note read), then synced unchanged (none read), then synced with 100
# of them changed. Each sync runs three times; the times are those of the
# whole command, start-up included.
#   bench/sync_bench.sh [MIVO-APP] [N]
set -eu
app=${1:-build/app/mivo-app}
count=${2:-10000}
dir=$(mktemp -d /tmp/mivo-sync-bench-XXXXXX)
trap 'rm -rf "$dir"' EXIT
python3 - "$dir/notes" "$count" <<'PY'
import os, random, sys
root, n = sys.argv[1], int(sys.argv[2]); random.seed(42)
words = ("budget launch offline customer design meeting review plan team release roadmap "
         "sync interview hiring travel Lisbon café Zürich").split()
for i in range(n):
    folder = os.path.join(root, "f%02d" % (i % 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "note%05d.md" % i), "w") as f:
        f.write("# Note %d\n\n%s.\n" % (i, " ".join(random.choice(words) for _ in range(60))))
    # Older than a few seconds, as notes kept for a while are: the time of a
    # file changed this very moment is not trusted, and it is read again.
    os.utime(os.path.join(folder, "note%05d.md" % i), (1700000000, 1700000000 + i))
PY
library="$dir/library.sqlite"
export MIVO_MCP_SOCKET="$dir/agent.sock"
timed() {
  label=$1
  shift
  start=$(date +%s.%N)
  out=$("$@")
  end=$(date +%s.%N)
  awk -v label="$label" -v a="$start" -v b="$end" 'BEGIN { printf "%-28s %6.3f s", label, b - a }'
  echo "   ($(echo "$out" | head -1 | sed 's/^[^:]*: //'))"
}
echo "$count notes in $(du -sh "$dir/notes" | cut -f1)"
timed "folders add (all read)" "$app" folders add --library "$library" "$dir/notes"
for run in 1 2 3; do timed "sync, unchanged" "$app" sync --library "$library"; done
for run in 1 2 3; do
  python3 - "$dir/notes" "$count" "$run" <<'PY'
import os, sys
root, n, run = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(0, n, n // 100):
    path = os.path.join(root, "f%02d" % (i % 100), "note%05d.md" % i)
    with open(path, "a") as f: f.write("Edited, run %d.\n" % run)
    os.utime(path, (1700000000, 1710000000 + run * 100000 + i))
PY
  timed "sync, 100 changed" "$app" sync --library "$library"
done
