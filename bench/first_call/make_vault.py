#!/usr/bin/env python3
"""Writes a notes vault shaped like a real one, for bench/first_call/run.py.

    make_vault.py DIR

DIR gets `vault/` (the folder a person keeps: about 280 Markdown notes in
nested folders, a notes app's settings, templates, meeting captions and
downloaded subtitles) and `imports.json` (dictations, a podcast transcript and
a meeting, in the JSON import form). Everything is made from fixed text and a
seeded random generator, so two runs give the same vault; the files' times are
set to when they were written, within 2026, as a vault kept for a year has
them. The notes are written the way people write them (short lines, links,
tags, front matter in many forms), and the questions in questions.json were
written against the people and topics here, not against the words.
"""

import json
import os
import random
import sys
import time

ROOT = sys.argv[1]
VAULT = os.path.join(ROOT, "vault")
rng = random.Random(25)
written = []  # (relative path, epoch seconds)


def epoch(day, hour=9, minute=0):
    """Local time of 2026-MM-DD (or any YYYY-MM-DD) as epoch seconds."""
    return int(time.mktime(time.strptime("%s %02d:%02d" % (day, hour, minute), "%Y-%m-%d %H:%M")))


def write(path, text, when):
    full = os.path.join(VAULT, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", encoding="utf-8") as f:
        f.write(text.lstrip("\n"))
    written.append((path, when))


def note(path, body, day, hour=9, minute=0, **front):
    """A note with front matter when `front` gives any."""
    text = ""
    if front:
        lines = ["---"]
        for key, value in front.items():
            key = key.replace("_", " ") if key == "creation_date" else key
            if isinstance(value, list):
                lines.append("%s:" % key)
                lines += ["  - %s" % v for v in value]
            else:
                lines.append("%s: %s" % (key, value))
        lines.append("---")
        text = "\n".join(lines) + "\n"
    write(path, text + body.strip("\n") + "\n", epoch(day, hour, minute))


# ---------------------------------------------------------------- settings
os.makedirs(os.path.join(VAULT, ".obsidian"), exist_ok=True)
with open(os.path.join(VAULT, ".obsidian", "app.json"), "w") as f:
    json.dump({"userIgnoreFilters": ["Templates/"], "alwaysUpdateLinks": True}, f)
write("Templates/Daily.md", "---\ndate: {{date}}\ntags: [journal]\n---\n# {{title}}\n\n## Log\n\n## Tasks\n- [ ] \n", epoch("2026-01-02"))
write("Templates/Meeting.md", "---\ndate: {{date}}\nattendees: []\n---\n# {{title}}\n\n## Notes\n\n## Actions\n", epoch("2026-01-02"))

# ---------------------------------------------------------------- people
people = {
    "Priya Nair": ("Head of Finance. Runs the quarterly budget reviews; prefers numbers in the sheet, not in slides.",
                   "Priya", ["finance"]),
    "Marco Rossi": ("Old friend from Milan, now product lead at a logistics startup. Reads a lot.\n\n"
                    "- Recommends *Thinking in Systems* by Donella Meadows — says it changed how he plans.\n"
                    "- Birthday: 14 March\n- Kids: Giulia (7), Luca (4)",
                    "Marco", ["friends"]),
    "Tom Becker": ("Engineer on the Alpha team, joined in April. Weekly 1:1 on Thursdays.\n\n"
                   "Growth: wants to lead the sync engine rewrite.", "Tom", ["team"]),
    "Lena Vogel": ("Design lead. Owns the design system and the onboarding flow.", "Lena", ["team"]),
    "Jonas Weber": ("Recruiter we work with for backend hires.", "Jonas", ["hiring"]),
    "Sarah Chen": ("VP Product, my manager since March.", "Sarah", ["team"]),
    "Anna Berg": ("Customer success, EMEA. Knows every big account by heart.", "Anna", ["team"]),
    "Dr. Hoffmann": ("Dentist, Praxis am Markt, Schillerstraße 12. Tel 030 555 0192.", None, ["health"]),
    "Kenji Tanaka": ("Partner at the Osaka distributor. Speaks English and Japanese.", "Kenji", ["partners"]),
    "Wei Zhang": ("Supplier contact in Shanghai (packaging).", "Wei", ["partners"]),
    "Camille Durand": ("Freelance illustrator in Lyon, did the launch artwork.", "Camille", ["freelance"]),
    "Jan Kowalski": ("Plumber. Fixed the boiler in October. 0176 2222 4411.", None, ["house"]),
}
for i, (name, (body, alias, tags)) in enumerate(people.items()):
    front = {"created": "2026-0%d-1%d" % (1 + i % 5, i % 9), "tags": tags}
    if alias:
        front["aliases"] = [alias]
    note("People/%s.md" % name, "# %s\n\n%s\n" % (name, body), "2026-0%d-1%d" % (1 + i % 5, i % 9), **front)

# ---------------------------------------------------------------- projects (hubs)
note("Projects/Alpha/Project Alpha.md", """
# Project Alpha

> [!summary] Status
> On track for the March launch. Sync engine rewrite is the long pole.

Owner: [[Sarah Chen]] · Eng: [[Tom Becker]] · Design: [[Lena Vogel]]

## Goals
- Offline mode for the mobile app
- Sync engine rewrite (conflict-free)
- Launch to all customers in Q1 2027

## Open points
- [ ] Decide pricing for the offline tier
- [ ] Security review of the sync protocol
- [x] Hire a second backend engineer

```dataview
TASK FROM #project/alpha WHERE !completed
```

See also [[Alpha launch plan]], [[Budget 2027#Open points|budget open points]].
""", "2026-03-02", 10, created="2026-03-02", status="active", owner="Sarah Chen", due="2027-03-03",
     aliases=["Alpha"], tags=["project/alpha", "hub"])
note("Projects/Alpha/Alpha launch plan.md", """
# Alpha launch plan

Launch target: **3 March 2027** (moved from February after the security review).

1. Beta to 50 customers — December
2. Pricing page live — February
3. Press kit with Camille's artwork — February
4. GA — 3 March

Risks: sync engine, App Store review times.
""", "2026-09-14", created="2026/09/14", tags=["project/alpha"])
note("Projects/Website Redesign.md", """
# Website Redesign

New marketing site on the design system. Agency: Studio North.

- [ ] Final copy for the pricing page
- [ ] Migrate the blog (212 posts)
- [x] Pick the font (Inter)
- [ ] Cookie banner that is actually legal

==Deadline: end of January==
""", "2026-08-03", created="03.08.2026", tags=["project/website"], status="in progress")
note("Projects/Hiring plan 2027.md", """
# Hiring plan 2027

Backend: 2 (one senior). Mobile: 1. Design: 0.5 (contractor).
[[Jonas Weber]] runs the backend search; budget approved by [[Priya Nair]].
""", "2026-10-05", date="Oct 5, 2026", tags=["hiring"])
note("Projects/Budget 2027.md", """
# Budget 2027

Total ask: 1.2 M€, up 8 %.

## Open points
- Travel line is over by ~10 %
- Cloud costs: down after the database move
- Offline tier pricing affects revenue line ^open-1

%% Priya wants this in the sheet, not here %%
""", "2026-10-20", created="2026-10-20T14:05:00+0100", tags=["finance", "project/alpha"])
note("Projects/Q1 2027 OKRs.md", """
# Q1 2027 OKRs

**O1: Ship Alpha to everyone**
- KR: GA by 3 March
- KR: < 1 % sync conflicts reported

**O2: Grow EMEA**
- KR: 3 new distributors (Osaka counts)

**O3: A calmer team**
- KR: no release on Fridays
""", "2026-12-01", created="2026-12-01 16:20", tags=["okr", "career"])

# ---------------------------------------------------------------- reference notes
refs = [
    ("Reference/Cabin.md", """
# Cabin

Address: Hütte am See, Seeweg 4, 83727 Schliersee.
Key box code: 4711.
Wi-Fi: HuetteAmSee-5G, password `forelle-2019`.
Heating: turn the thermostat to 16 before leaving.
""", "2026-02-11", {"tags": ["house", "travel"]}),
    ("Reference/Documents.md", """
# Documents

| What | Number | Expires |
|---|---|---|
| Passport | C4XK29LP1 | 18 April 2027 |
| ID card | L01X00T47 | 2031 |
| Driving licence | B072RH55 | — |

Renewal takes about six weeks at the Bürgeramt.
""", "2026-01-20", {"created": "2026-01-20"}),
    ("Reference/Bike.md", """
# Bike

Bought the Canyon Grizl 7 (gravel) at Radhaus Mitte on 12 May.
Paid 1.899 € plus 120 € for fenders and a rack.
Frame number WTU123456789. Insurance through the household policy.
""", "2026-05-12", {"created": "2026-05-12", "tags": ["stuff"]}),
    ("Reference/Gift ideas.md", """
# Gift ideas

- Mum: the linen scarf from the market in Lyon, or a day at the spa
- Dad: new reading glasses case; the Bach cello suites on vinyl
- Marco's kids: Lego Technic
""", "2026-11-02", {"tags": ["family"]}),
    ("Reference/Reading list.md", """
# Reading list

- [x] *The Mom Test* — for customer interviews
- [ ] *Thinking in Systems* (see [[Marco Rossi]])
- [ ] *Staff Engineer* — Will Larson
- [ ] *Der Schwarm* — Frank Schätzing, on paper
""", "2026-04-08", {"tags": ["books"]}),
    ("Reference/Sourdough.md", """
# Sourdough

Starter: 1:5:5, fed at 9 pm. Bake day: Saturday.
Flour: 80 % bread flour, 20 % whole wheat.
""", "2026-03-21", {"tags": ["cooking"]}),
    ("Reference/Home network.md", """
# Home network

Router: FritzBox 7590, admin at 192.168.178.1.
Mesh repeater in the hallway. Guest network for visitors.
NAS backups every night at 2 am.
""", "2026-02-02", {"tags": ["house"]}),
    ("Reference/Car.md", """
# Car

VW ID.3, leased until 2028. Service every 2 years, next one in June 2027.
Winter tyres: stored at the dealer, swap in October.
""", "2026-01-15", {}),
]
for path, body, day, front in refs:
    note(path, body, day, **front)

# ---------------------------------------------------------------- decisions, talks, languages
note("Engineering/ADR-007 Use Postgres for sync metadata.md", """
# ADR-007: Use Postgres for sync metadata

> [!note] Context
> The sync engine keeps per-device cursors. We compared Postgres, FoundationDB and DynamoDB.

> [!tip] Decision
> Postgres 16 with logical replication. The team knows it, and the load fits one primary for two years. ^decision-1

Consequences: we own the failover runbook; revisit at 50k devices.

Reviewed in the architecture review on 22 October with [[Tom Becker]] and [[Sarah Chen]].
""", "2026-10-22", date='"[[2026-10-22]]"', tags=["architecture", "project/alpha"], status="accepted")
note("Engineering/Runbook deploy.md", """
# Runbook: deploy

```sh
make release && ./deploy.sh --env prod
```

Roll back with `./deploy.sh --rollback`. Never on Fridays.
""", "2026-06-30", tags=["runbook"])
note("Talks/KubeCon Amsterdam notes.md", """
# KubeCon Amsterdam notes

Went to three sessions on day 2.

- Platform teams: "paved roads, not gates"
- eBPF for network policy — looked promising
- The keynote on cost: most clusters run at 20 % utilisation

Takeaway: try Karpenter for the batch jobs.
""", "2026-03-20", created="2026-03-20", tags=["conference", "kubernetes"])
note("Sprachen/Steuererklärung 2025.md", """
# Steuererklärung 2025

- [x] Belege für das Arbeitszimmer gesammelt
- [x] Spendenquittungen (Ärzte ohne Grenzen)
- [ ] Über ELSTER abgeben — Frist 31. Juli
- [ ] Nachweis der Fortbildung hochladen

Steuerberaterin: Frau Köhler, Termin am 3. Juni.
""", "2026-05-18", erstellt="18.05.2026", created="18.05.2026", tags=["steuern"])
note("Sprachen/Wohnungssuche.md", """
# Wohnungssuche

Besichtigung Prenzlauer Berg am Donnerstag: 3 Zimmer, 1.450 € warm, Balkon.
Die Maklerin will die Schufa bis Freitag.
""", "2026-07-09", created="09.07.2026")
note("Sprachen/Tarte Tatin de mamie.md", """
# Tarte Tatin de mamie

Pour 6 personnes.

- 6 pommes (Reine des reinettes)
- 120 g de sucre, 80 g de beurre salé
- une pâte brisée

Faire un caramel dans le moule, disposer les pommes, cuire 20 min, couvrir de pâte, enfourner 25 min à 200 °C. Démouler tiède !
""", "2026-09-27", created="Sep 27, 2026", tags=["cuisine"])
note("Sprachen/Réunion fournisseurs Lyon.md", """
# Réunion fournisseurs Lyon

Camille présente les maquettes. Le fournisseur d'emballage peut livrer en février.
Prix : 0,42 € l'unité à partir de 10 000.
""", "2026-10-08", created="2026-10-08")
note("Sprachen/大阪出張.md", """
# 大阪出張

11月17日〜19日。田中さん（販売代理店）と打ち合わせ。

- 新しい価格表を渡した
- 来年の展示会に一緒に出る
- 夜は千房でお好み焼き。田中さんのおすすめ。

Osaka trip with [[Kenji Tanaka]]: the okonomiyaki place was Chibo in Dotonbori.
""", "2026-11-17", created="2026-11-17", tags=["travel", "partners"])
note("Sprachen/上海供应商会议.md", """
# 上海供应商会议

与张伟讨论包装成本。

- 纸盒单价降到 0.38 美元
- 交货期：春节前完成第一批
- 需要新的环保认证
""", "2026-09-03", created="2026-09-03")
note("Sprachen/東京メモ.md", """
# 東京メモ

来月の東京出張：ホテルは新宿、会議は渋谷のオフィス。
""", "2026-10-28", created="2026-10-28")

# ---------------------------------------------------------------- meeting notes (Markdown)
meetings_md = [
    ("2026-09-10", "Architecture review", "Sync protocol walkthrough. Tom presented the cursor design. Open: conflict rules for deleted notes.", ["project/alpha"]),
    ("2026-10-22", "Architecture review", "ADR-007 accepted: Postgres for sync metadata. FoundationDB rejected (nobody runs it). Security review next.", ["project/alpha", "architecture"]),
    ("2026-11-05", "Architecture review", "Offline cache size limits; Lena's empty states. Nothing blocking.", ["project/alpha"]),
    ("2026-09-24", "Design critique", "Lena showed the onboarding flow v3. Fewer steps, skip for later.", ["design"]),
    ("2026-11-12", "Marketing weekly", "Pricing page copy is late. Camille's artwork is in.", ["project/website"]),
    ("2026-12-03", "Marketing weekly", "Website redesign: blog migration done for 80 posts.", ["project/website"]),
    ("2026-10-15", "Hiring sync", "Jonas has five backend candidates; two to onsite.", ["hiring"]),
    ("2026-11-19", "Hiring sync", "Offer out to Mehmet (senior backend). Jonas checks references.", ["hiring"]),
]
for day, title, body, tags in meetings_md:
    note("Meetings/%s %s.md" % (day, title), "# %s\n\nAttendees: see below.\n\n%s\n" % (title, body), day, 11,
         date=day, attendees="[[Sarah Chen]], [[Tom Becker]]", tags=tags)

# ---------------------------------------------------------------- one-on-ones
one_on_ones = {
    "2026-11-05": "Tom wants to lead the sync rewrite. Agreed: he writes the plan by the 20th.",
    "2026-11-12": "Tom is worried about on-call load. Moving him off the rota for December.",
    "2026-11-19": "Sync rewrite plan reviewed: good, needs a migration story. Tom asks about the conference budget.",
    "2026-11-26": "Tom's migration story is solid. He will present it at the all-hands. Feedback: write shorter docs.",
    "2026-12-03": "Tom: the sync engine spike works on two devices. Promotion case: start collecting evidence.",
    "2026-12-10": "1:1 Tom — sync engine spike demo went well; he wants a second engineer in January. Raised the on-call rota again: keep him off it until the beta ships.",
}
for day, body in one_on_ones.items():
    note("Meetings/1-1 Tom/%s.md" % day, "# 1:1 Tom %s\n\n%s\n" % (day, body), day, 15,
         created=day, tags=["1on1"])

# ---------------------------------------------------------------- daily notes
projects = ["alpha", "website", "hiring", "finance"]
fragments = {
    "alpha": ["Alpha standup: sync engine tests green again.", "Worked on the Alpha pricing question with Sarah.",
              "Alpha beta list: 38 customers signed up.", "Long call about Alpha offline mode bugs.",
              "Project Alpha: Tom's spike on cursors looks promising.", "Alpha: security review booked for January.",
              "Reviewed Lena's Alpha empty states.", "Alpha budget line discussed with Priya."],
    "website": ["Website redesign: went through the pricing page copy.", "Studio North sent new mockups.",
                "Blog migration script done, images still broken."],
    "hiring": ["Two interviews today, one strong.", "Jonas sent three more CVs.", "Wrote the job ad for the mobile role."],
    "finance": ["Priya wants the budget numbers by Friday.", "Expense report finally done.",
                "Budget: travel is over again.", "Priya asked for the cloud costs per customer."],
}
life = ["Ran 5 km along the canal.", "Groceries, laundry, nothing else.", "Dinner with Marco, talked about kids and books.",
        "Called Mum.", "Rainy. Stayed in and read.", "Fixed the bike's rear brake.", "Yoga in the evening.",
        "Meal prep for the week.", "Slept badly, too much coffee.", "Walked to the market, bought apples for a tarte.",
        "Cleaned the balcony.", "Watched a documentary about deep sea fish.", "Long lunch with Anna."]
special_days = {
    "2026-11-30": "Quiet Monday. Finally booked the flights for Christmas.\n\n- [ ] Pay the plumber's invoice\n- [x] Send Priya the Q4 numbers\n\nThinking about what to do with the cabin over New Year.",
    "2026-12-02": "Called the dentist: check-up with Dr. Hoffmann moved to **14 January, 9:30**. Bring the bonus booklet.\n\nAlpha: beta invites went out.",
    "2026-10-14": "Plumber (Jan Kowalski) came at 8, replaced the boiler valve. 240 € cash.",
    "2026-11-20": "Booked the hotel in Berlin for the offsite: Hotel Oderberger, 2 nights, confirmation 88412.",
    "2026-08-19": "Garden shed: ordered the wood preservative; the roof felt needs replacing before winter.",
}
date_forms = [lambda d: d, lambda d: d.replace("-", "/"), lambda d: "%s.%s.%s" % (d[8:], d[5:7], d[:4]),
              lambda d: time.strftime("%b %-d, %Y", time.strptime(d, "%Y-%m-%d")), lambda d: d + " 08:15",
              lambda d: '"[[%s]]"' % d]
day0 = epoch("2026-06-01")
days = []
for n in range(195):
    t = day0 + n * 86400 + 3600
    d = time.strftime("%Y-%m-%d", time.localtime(t))
    if d in special_days or rng.random() < 0.72:
        days.append(d)
for i, d in enumerate(days):
    weekday = time.strptime(d, "%Y-%m-%d").tm_wday
    parts, tags = [], ["journal"]
    if d in special_days:
        parts.append(special_days[d])
    else:
        if weekday < 5:
            for p in rng.sample(projects, rng.choice([1, 2])):
                parts.append(rng.choice(fragments[p]))
                tags.append("project/alpha" if p == "alpha" else p)
        parts.append(rng.choice(life))
        if rng.random() < 0.3:
            parts.append("- [ ] " + rng.choice(["Reply to Anna", "Book the car service", "Water the plants",
                                              "Send Tom the feedback", "Renew the gym membership"]))
    body = "# %s\n\n%s\n" % (d, "\n".join(parts))
    # Some daily notes have front matter, in the form their template gave
    # at the time; the rest are dated by their names only.
    if i % 3 == 0:
        note("Journal/%s/%s/%s.md" % (d[:4], d[5:7], d), body, d, 22,
             date=date_forms[i % len(date_forms)](d), tags=tags)
    else:
        body += "\n" + " ".join("#" + t for t in tags) + "\n"
        note("Journal/%s/%s/%s.md" % (d[:4], d[5:7], d), body, d, 22)

# ---------------------------------------------------------------- small notes: ideas, inbox
ideas = ["Podcast idea: interviews with support people", "Standing desk", "Learn Japanese numbers", "Newsletter for customers",
         "Cheaper cloud backups", "Family photo book 2026", "Garden: raised beds", "Write about on-call",
         "Offsite agenda draft", "Ideas for the team retro", "Conference talk proposal", "Better onboarding emails",
         "Home office lighting", "Board game night", "Weekend in Lisbon", "Secondhand camera", "Repair café",
         "Bookshelf for the hallway", "Kids' birthday party games", "Running plan for spring"]
for i, title in enumerate(ideas):
    d = time.strftime("%Y-%m-%d", time.localtime(epoch("2026-02-01") + i * 13 * 86400))
    note("Inbox/%s.md" % title, "# %s\n\n%s\n" % (title, rng.choice(
        ["Just a thought, expand later.", "Saw this on a blog, worth trying.", "Ask Anna what she thinks.",
         "Budget: small. Time: a weekend.", "Marco did this last year and liked it."])), d, 20)

# ---------------------------------------------------------------- weekly reviews, clippings, recipes
wins = ["Alpha beta list grew", "pricing page draft done", "two good interviews", "budget sheet sent to Priya",
        "sync spike works on two devices", "onboarding v3 shipped", "blog migration half done", "ran three times",
        "Lena's design system adopted by every Alpha screen", "Kenji confirmed the Osaka order"]
worries = ["on-call load on Tom", "security review only in January", "travel budget over", "App Store review times",
           "too many meetings on Tuesdays", "the cabin heating bill", "Alpha launch date slipping"]
for w in range(23, 51):
    monday = time.strftime("%Y-%m-%d", time.localtime(epoch("2026-06-01") + (w - 23) * 7 * 86400))
    note("Reviews/2026-W%02d.md" % w, "# Weekly review 2026-W%02d\n\nWins: %s; %s.\nWorries: %s.\nNext week: %s.\n" % (
        w, rng.choice(wins), rng.choice(wins), rng.choice(worries), rng.choice(["focus on Alpha", "fewer meetings",
        "finish the budget", "hiring", "rest", "website copy"])), monday, 18, created=monday + "T18:00", tags=["review"])
clippings = [("How to run a good 1:1", "Let the report own the agenda. Write things down. Follow up on last week's actions."),
             ("Conflict-free replicated data types", "CRDTs let replicas merge without coordination; good for offline-first apps."),
             ("The case against Friday deploys", "Most incidents start with a change; fewer people are around on Friday."),
             ("Pricing for B2B SaaS", "Charge for the value metric; tiers by usage, not by features alone."),
             ("Sleep and caffeine", "Caffeine's half-life is about five hours."),
             ("Cheap flights to Lisbon", "Tuesdays and Wednesdays are cheapest; book 6 weeks ahead."),
             ("Budget templates for small teams", "One sheet, one owner, monthly review."),
             ("Postgres logical replication", "Publications and subscriptions; watch out for sequences and DDL."),
             ("Kubernetes cost tips", "Right-size requests; use spot nodes for batch; Karpenter helps."),
             ("Onboarding emails that work", "One action per email; send the second one after the first success."),
             ("Sourdough hydration chart", "65 % for sandwich loaves, 75 % for open crumb."),
             ("Writing shorter docs", "Start with the decision. Cut every sentence that doesn't change what the reader does."),
             ("Raised garden beds", "80 cm wide so you can reach the middle; line with wire against voles.")]
for i, (title, body) in enumerate(clippings):
    d = time.strftime("%Y-%m-%d", time.localtime(epoch("2026-02-10") + i * 23 * 86400))
    note("Clippings/%s.md" % title, "# %s\n\n%s\n\nSource: web clipper.\n" % (title, body), d, 21,
         source="https://example.com/" + title.lower().replace(" ", "-"), clipped=d, tags=["clippings"])
recipes = [("Shakshuka", "Eggs in tomato and pepper sauce; cumin, paprika, feta on top."),
           ("Dal", "Red lentils, turmeric, ginger; tempered with mustard seeds."),
           ("Pancakes", "200 g flour, 2 eggs, 300 ml milk. Rest 20 min."),
           ("Ramen for a crowd", "Miso broth, soft eggs the day before, noodles last."),
           ("Apple crumble", "Apples, butter, oats, brown sugar. 40 min at 180."),
           ("Pesto", "Basil, pine nuts, parmesan, garlic, olive oil.")]
for i, (title, body) in enumerate(recipes):
    note("Recipes/%s.md" % title, "# %s\n\n%s\n" % (title, body), "2026-0%d-0%d" % (2 + i, 3 + i), tags=["cooking"])

# ---------------------------------------------------------------- meeting captions and subtitles
def vtt(cues):
    out, t = ["WEBVTT", ""], 0
    for speaker, text in cues:
        end = t + 6 + len(text) // 15
        fmt = lambda s: "%02d:%02d:%02d.000" % (s // 3600, s // 60 % 60, s % 60)
        out += ["%s --> %s" % (fmt(t), fmt(end)), "<v %s>%s" % (speaker, text), ""]
        t = end + 1
    return "\n".join(out)


write("Meetings/Recordings/Q4 budget review.vtt", vtt([
    ("Priya Nair", "Okay, let's go through the Q4 numbers line by line."),
    ("Sarah Chen", "Alpha is the biggest line, so let's start there."),
    ("Priya Nair", "My worry is the cloud line. If the beta doubles, we overshoot the budget by about 15 percent."),
    ("Priya Nair", "I want every team to hold travel flat next year, no exceptions."),
    ("Tom Becker", "The database move should cut the cloud costs a bit."),
    ("Priya Nair", "Then show me that in the sheet by Friday and I'll sign it off."),
]), epoch("2026-10-27", 14))
write("Meetings/Recordings/All-hands November.vtt", vtt([
    ("Sarah Chen", "Welcome everyone. Three topics today."),
    ("Lena Vogel", "I'll show the new design system. Every screen in Alpha now uses the same components."),
    ("Lena Vogel", "Here are the before and after shots of onboarding. We cut it from seven steps to three."),
    ("Tom Becker", "And a quick update on the sync engine migration plan."),
    ("Sarah Chen", "Thanks Lena, thanks Tom. Questions in the channel."),
]), epoch("2026-11-27", 16))
write("Meetings/Recordings/Product sync.vtt", vtt([
    ("Sarah Chen", "Main item: the launch."),
    ("Tom Becker", "The security review can't happen before January."),
    ("Sarah Chen", "Then we move GA from February to the third of March. Everyone agreed?"),
    ("Anna Berg", "Yes, I'll tell the beta customers."),
]), epoch("2026-12-08", 10))
write("Meetings/Recordings/Hiring debrief.srt", """1
00:00:01,000 --> 00:00:05,000
Jonas Weber: Mehmet accepted, starts on the 4th of January.

2
00:00:06,000 --> 00:00:10,000
Sarah Chen: Great. Let's keep the second backend role open.
""", epoch("2026-12-09", 17))
write("Videos/Kubernetes the hard parts [Xk3pQ9vT2aB].en.vtt", """WEBVTT
Kind: captions
Language: en

00:00:00.000 --> 00:00:04.000
welcome everyone today we look at the parts

00:00:04.000 --> 00:00:08.000
of kubernetes that nobody tells you about

00:00:08.000 --> 00:00:12.000
first resource requests and limits and why

00:00:12.000 --> 00:00:16.000
your cluster runs at twenty percent utilisation
""", epoch("2026-04-02", 21))
write("Videos/Sourdough basics.en.srt", """1
00:00:00,500 --> 00:00:04,000
Today: sourdough for beginners.

2
00:00:04,500 --> 00:00:09,000
Hydration is the water divided by the flour. Start at 70 percent.

3
00:00:09,500 --> 00:00:13,000
Higher hydration gives a more open crumb but is harder to shape.
""", epoch("2026-03-15", 20))
write("Meetings/Excalidraw/Alpha architecture.excalidraw.md", "---\nexcalidraw-plugin: parsed\n---\n# Text Elements\nsync\n%%\n# Drawing\n```json\n{}\n```\n%%\n", epoch("2026-09-01"))

# ---------------------------------------------------------------- times, then the JSON import form
for path, when in written:
    os.utime(os.path.join(VAULT, path), (when, when))

imports = {"items": [
    {"kind": "dictation", "date": "2026-11-24 08:10", "app": "Mail", "duration": 35,
     "text": "Hi Sarah, quick note on the offsite: I booked the hotel in Berlin for the 14th and 15th. "
             "Can you send the agenda to the team by Monday? Thanks."},
    {"kind": "dictation", "date": "2026-12-11 18:40", "app": "Notes", "duration": 22,
     "text": "Remember to call the garage about the winter tyres and to order the wood preservative for the shed."},
    {"kind": "dictation", "date": "2026-12-04 09:02", "app": "Slack", "duration": 18,
     "text": "Tom, great work on the sync spike. Let's demo it to Sarah on Thursday."},
    {"kind": "note", "title": "Voice memo: garden shed", "date": "2026-09-02 19:15", "duration": 64,
     "text": "The shed roof leaks at the back left corner. Need roof felt, about 12 square metres, and new gutters. "
             "Ask the neighbour if he still has the ladder."},
    {"kind": "transcript", "title": "Huberman Lab: Sleep toolkit", "date": "2026-07-21 22:30",
     "source": "https://www.youtube.com/watch?v=h2aWYjSA1Jc",
     "text": "Today we talk about tools for better sleep. Get morning sunlight in your eyes within an hour of waking. "
             "Avoid caffeine for eight to ten hours before bed. Keep the bedroom cool."},
    {"kind": "meeting", "title": "Customer call: Nordwind Logistics", "date": "2026-11-18 15:00",
     "duration": "32:00", "app": "Zoom", "summary": "Nordwind wants offline mode before renewing.",
     "segments": [
         {"speaker": "Anna Berg", "start": "00:05", "text": "Thanks for joining. How is the pilot going?"},
         {"speaker": "Customer", "start": "00:40", "text": "The drivers lose signal in the warehouses, so offline mode is a must."},
         {"speaker": "Anna Berg", "start": "02:10", "text": "Alpha brings exactly that. Beta in December."}]},
]}
with open(os.path.join(ROOT, "imports.json"), "w", encoding="utf-8") as f:
    json.dump(imports, f, ensure_ascii=False, indent=1)
md = sum(1 for p, _ in written if p.endswith(".md"))
print("%d files (%d Markdown) in %s, %d items to import" % (len(written), md, VAULT, len(imports["items"])))
