#!/bin/sh
# How fast mivo-app imports: a generated JSON file of N items (100,000 by
# default; every kind, texts of about 60 words, meetings of four segments)
# into a fresh library, then the same file again (every item unchanged).
#   bench/import_bench.sh [MIVO-APP] [N]
set -eu
app=${1:-build/app/mivo-app}
count=${2:-100000}
dir=$(mktemp -d /tmp/mivo-import-bench-XXXXXX)
trap 'rm -rf "$dir"' EXIT
python3 - "$count" >"$dir/items.json" <<'PY'
import json, random, sys
n = int(sys.argv[1]); random.seed(42)
words = ("budget launch offline customer design meeting review plan team release roadmap "
         "sync interview hiring travel Lisbon café Zürich").split()
kinds = ["dictation", "note", "meeting", "transcript"]
def sentence(count): return " ".join(random.choice(words) for _ in range(count)) + "."
sys.stdout.write('{"items":[\n')
for i in range(n):
    kind = kinds[i % 4]
    item = {"kind": kind, "id": "g%07d" % i, "title": sentence(4), "duration": 30 + i % 3600,
            "date": "2025-%02d-%02d %02d:%02d" % (1 + i % 12, 1 + i % 28, i % 24, i % 60)}
    if kind == "meeting":
        item["segments"] = [{"speaker": random.choice(["Anna", "Tom", "Priya"]), "start": j * 60,
                             "text": sentence(20)} for j in range(4)]
    else:
        item["text"] = sentence(60)
    if kind == "transcript": item["source"] = "/home/me/r%d.m4a" % i
    if kind == "note": item["tags"] = [random.choice(words)]
    sys.stdout.write(("," if i else "") + json.dumps(item, ensure_ascii=False) + "\n")
sys.stdout.write("]}\n")
PY
echo "$(du -h "$dir/items.json" | cut -f1) of JSON, $count items"
for run in fresh again; do
  start=$(date +%s.%N)
  "$app" import --library "$dir/library.sqlite" "$dir/items.json"
  end=$(date +%s.%N)
  awk -v run="$run" -v n="$count" -v a="$start" -v b="$end" \
    'BEGIN { printf "%s: %.2f s, %d items/s\n", run, b - a, n / (b - a) }'
done
