#!/bin/sh
# What the first index of a vault costs: a generated vault of N Markdown notes
# (10,000 by default; about 2 KB each, most with front matter, headings,
# lists and links, words drawn from a vocabulary of 20,000 by a Zipf law, so
# the index holds as many distinct words as a person's notes do) kept by a
# fresh library with `folders add`. Beside it runs the floor: a script that
# reads every note and inserts it into an FTS5 table with SQLite's own
# tokenizer, in one transaction, and does nothing else. For each: the time of
# the whole command and the processor time it took (user and system, which a
# machine shared with other work changes less), its peak memory (maximum
# resident set), and the library's size against the notes' bytes.
#   bench/store_bench.sh [MIVO-APP] [N]
set -eu
app=${1:-build/app/mivo-app}
count=${2:-10000}
dir=$(mktemp -d /tmp/mivo-store-bench-XXXXXX)
[ -n "${KEEP:-}" ] || trap 'rm -rf "$dir"' EXIT
python3 - "$dir/notes" "$count" <<'PY'
import itertools, os, random, sys
root, n = sys.argv[1], int(sys.argv[2]); random.seed(42)
letters = "etaoinshrdlcumwfgypbvkjxqz"
vocabulary = sorted({"".join(random.choice(letters[:18 + i % 8]) for i in range(random.randint(3, 10)))
                     for _ in range(22000)})[:20000]
random.shuffle(vocabulary)
weights = list(itertools.accumulate(1 / (rank + 1) for rank in range(len(vocabulary))))
def words(k): return " ".join(random.choices(vocabulary, cum_weights=weights, k=k))
def sentence(): return words(random.randint(6, 18)).capitalize() + "."
for i in range(n):
    folder = os.path.join(root, "area%02d" % (i % 20), "topic%02d" % (i % 97 % 10))
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "note%05d.md" % i)
    parts = []
    if i % 4:
        parts.append("---\ntitle: %s\ndate: 2026-%02d-%02d\ntags: [%s, %s]\naliases:\n  - %s\n---\n"
                     % (words(3).title(), 1 + i % 12, 1 + i % 28, words(1), words(1), words(2)))
    parts.append("# %s\n" % words(4).title())
    while sum(map(len, parts)) < 1900:
        shape = random.random()
        if shape < 0.55: parts.append(" ".join(sentence() for _ in range(3)) + "\n")
        elif shape < 0.75: parts.append("".join("- %s\n" % sentence() for _ in range(3)))
        elif shape < 0.85: parts.append("## %s\n" % words(3).title())
        elif shape < 0.95: parts.append("See [[%s]] and [%s](https://example.com/%s).\n"
                                        % (words(2), words(1), words(1)))
        else: parts.append("- [ ] %s\n" % sentence())
    with open(path, "w") as f: f.write("\n".join(parts))
    os.utime(path, (1700000000, 1700000000 + i))
PY
notes=$(find "$dir/notes" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
export MIVO_MCP_SOCKET="$dir/agent.sock"
# Prints LABEL, the command's seconds, processor seconds and peak MiB, and
# DB's size against the notes'.
measure() {
  label=$1 db=$2
  shift 2
  /usr/bin/time -f '%e %U %S %M' -o "$dir/time" "$@" >/dev/null
  bytes=$(cat "$db" "$db-wal" 2>/dev/null | wc -c)
  read -r seconds user system kib <"$dir/time"
  awk -v l="$label" -v s="$seconds" -v u="$user" -v y="$system" -v k="$kib" -v b="$bytes" \
    -v n="$notes" 'BEGIN {
      printf "%-12s %6.2f s (%.2f s cpu) %7.1f MiB peak %8.1f MB library (%.2fx the notes)\n",
             l, s, u + y, k / 1024, b / 1e6, b / n }'
}
echo "$count notes, $(awk -v n="$notes" 'BEGIN { printf "%.1f MB", n / 1e6 }')"
measure "floor" "$dir/floor.sqlite" python3 - "$dir/notes" "$dir/floor.sqlite" <<'PY'
import os, sqlite3, sys
db = sqlite3.connect(sys.argv[2], isolation_level=None)
db.execute("CREATE VIRTUAL TABLE notes USING fts5(path, body)")
db.execute("BEGIN")
for folder, _, files in os.walk(sys.argv[1]):
    for name in files:
        path = os.path.join(folder, name)
        with open(path, encoding="utf-8") as f:
            db.execute("INSERT INTO notes VALUES (?, ?)", (path, f.read()))
db.execute("COMMIT")
db.close()
PY
measure "folders add" "$dir/library.sqlite" "$app" folders add --library "$dir/library.sqlite" "$dir/notes"
