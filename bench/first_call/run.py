#!/usr/bin/env python3
"""How often an assistant's first search call answers its question.

    bench/first_call/run.py [--build DIR] [--show N ...] [--keep]

Makes the vault of make_vault.py in a temporary folder, keeps it with
`mivo-app folders add` and imports its JSON items, serves the library on a
socket of its own, and sends each question's first call of questions.json
through `mivo-mcp` as an MCP client does (initialize, then one tools/call
`search_library` per question, one JSON object a line). Each reply's items
are read in the order an assistant reads them: the items its words name,
then the list (items holding every word, or the items holding the most of
them). A question's rank is where its expected item first stands there.
Prints each question's rank and the first three items, then how many
questions had their item at rank 1 and in the top 3. --show N prints the
whole reply of question N (from 1); --keep leaves the folder.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

parser = argparse.ArgumentParser()
parser.add_argument("--build", default="build")
parser.add_argument("--show", type=int, action="append", default=[])
parser.add_argument("--keep", action="store_true")
args = parser.parse_args()
app = os.path.abspath(os.path.join(args.build, "app", "mivo-app"))
mcp = os.path.abspath(os.path.join(args.build, "server", "mivo-mcp"))
questions = json.load(open(os.path.join(HERE, "questions.json"), encoding="utf-8"))

work = tempfile.mkdtemp(prefix="mivo-first-call-")
library = os.path.join(work, "library.sqlite")
env = dict(os.environ, MIVO_MCP_SOCKET=os.path.join(work, "agent.sock"))


def run(*command):
    done = subprocess.run(command, env=env, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("%s failed (%d): %s%s" % (" ".join(command), done.returncode, done.stdout, done.stderr))
    return done.stdout


serving = False
try:
    subprocess.run([sys.executable, os.path.join(HERE, "make_vault.py"), work], check=True)
    print(run(app, "folders", "add", "--library", library, os.path.join(work, "vault")).strip())
    print(run(app, "import", "--library", library, os.path.join(work, "imports.json")).strip())
    # --background returns once the app listens.
    run(app, "serve", "--library", library, "--background", "--log", os.path.join(work, "serve.log"))
    serving = True

    lines = [{"jsonrpc": "2.0", "id": 0, "method": "initialize",
              "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                         "clientInfo": {"name": "first-call-bench", "version": "1"}}},
             {"jsonrpc": "2.0", "method": "notifications/initialized"}]
    for i, q in enumerate(questions, 1):
        lines.append({"jsonrpc": "2.0", "id": i, "method": "tools/call",
                      "params": {"name": "search_library", "arguments": q["call"]}})
    done = subprocess.run([mcp], env=env, capture_output=True, text=True,
                          input="".join(json.dumps(line, ensure_ascii=False) + "\n" for line in lines))
    replies = {}
    for line in done.stdout.splitlines():
        answer = json.loads(line)
        if answer.get("id"):
            replies[answer["id"]] = answer["result"]["content"][0]["text"]
finally:
    if serving:
        run(app, "stop")
    if args.keep:
        print("kept in", work)
    else:
        shutil.rmtree(work)

NAMED = re.compile(r'^- (\S+(?: \S+)?) "(.*)" \(id (\S+)\)(?:, alias ".*?")?, (.*?)(?:, lacks .*)?$')
LISTED = re.compile(r'^\d+\. (\S+(?: \S+)?) "(.*)" \(id (\S+)\)')


def entries(text):
    """The reply's items in reading order, each (section, label, title, id, date)."""
    out, seen, section, lines = [], set(), None, text.splitlines()
    for n, line in enumerate(lines):
        if line.startswith("Items whose title or alias names"):
            section = "named"
        elif line.startswith("Items holding every word"):
            section = "all words"
        elif line.startswith("Items holding the most of its words"):
            section = "most words"
        m = NAMED.match(line) if section == "named" else LISTED.match(line)
        if not m:
            continue
        date = m.group(4) if section == "named" else lines[n + 1].strip()
        if m.group(3) not in seen:
            seen.add(m.group(3))
            out.append((section, m.group(1), m.group(2), m.group(3), date))
    return out


def expected(entry, expect):
    _, label, title, _, date = entry
    for e in expect:
        # A dictation's title is its first words.
        same = title == e["title"] or (label == "Dictation" and title.startswith(e["title"]))
        if same and e.get("day", "") in date:
            return True
    return False


top1 = top3 = 0
print()
for i, q in enumerate(questions, 1):
    text = replies.get(i, "")
    items = entries(text)
    rank = next((r for r, e in enumerate(items, 1) if expected(e, q["expect"])), None)
    top1 += rank == 1
    top3 += rank is not None and rank <= 3
    where = "%s (%s)" % (rank, items[rank - 1][0]) if rank else "-"
    print("%2d. %-14s %s" % (i, where, json.dumps(q["call"], ensure_ascii=False)))
    if not rank or rank > 1:
        print("    wanted %s; first: %s" % (q["expect"][0]["title"],
                                            "; ".join(e[2][:40] for e in items[:3]) or "nothing"))
    if i in args.show:
        print("    " + text.replace("\n", "\n    "))
print("\nFirst call: the item at rank 1 for %d of %d questions, in the top 3 for %d of %d." %
      (top1, len(questions), top3, len(questions)))
