#!/usr/bin/env python3
"""Writes the control-surface page table LumoraMax.dpm.xml from the parameter tables in the
sources: the product DSP's own controls, the delay's and the synthesizer's public records, in
host order. Usage: make_page_table.py REPO_ROOT OUT_FILE"""
import re
import sys
from xml.sax.saxutils import escape

root, out = sys.argv[1], sys.argv[2]

# The product DSP's own nine controls (host indices 0-8).
DSP_OWN = [("Level", "Volume Trim"), ("BendRange", "Bend Range"), ("ArpOn", "Arp On"),
           ("ArpMode", "Arp Mode"), ("ArpRate", "Arp Rate"), ("ModType", "Modulation Type"),
           ("ModRate", "Modulation Rate"), ("ModMix", "Modulation Mix"), ("ModDepth", "Modulation Depth")]
SWITCHES = {"ArpOn", "Mode", "Sync"}


def records(path, first, last):
    # Records written positionally {index, "id", section, default, "name", &type, ...} or with
    # designated fields {.index = ..., .id = "id", ..., .name = "name", .type = &type}.
    text = open(path, encoding="utf-8").read()
    found = []
    for m in re.finditer(r'\{\s*(\w+),\s*"([^"]+)",\s*\d+,\s*[-\d.f]+,\s*"([^"]+)",\s*&(\w+)', text):
        found.append((m.group(2), m.group(3), m.group(4)))
    for m in re.finditer(r'\{\s*\.index\s*=[^}]*?\.id\s*=\s*"([^"]+)"[^}]*?\.name\s*=\s*"([^"]+)"'
                         r'[^}]*?\.type\s*=\s*&(\w+)', text):
        found.append((m.group(1), m.group(2), m.group(3)))
    return found[first:last + 1]


delay = records(f"{root}/engine/effects/delay/LumoraDelay.cpp", 0, 6)
synth = records(f"{root}/product/dsp/LumoraMaxParameters.cpp", 0, 201)
for pid, _, kind in delay + synth:
    if "OnOff" in kind:
        SWITCHES.add(pid)
params = DSP_OWN + [(p, n) for p, n, _ in delay] + [(p, n) for p, n, _ in synth]
assert len(params) == 218, len(params)
by_name = {n: p for p, n in params}

# Single-control order: bypass, the globals, the part A controls, the part B controls. Unused
# slots, the volume trim and the parts' envelope selectors are not offered to control surfaces:
# the selector only chooses which envelope panel the editor shows and links, and carries no
# automation of its own there.
lead = ["Doubling", "Polyphony", "Modwheel", "Master Level", "Master Width", "Smart Complexity",
        "Smart Tone", "Smart Punch", "Smart Length", "Smart Fat", "Smart Contour", "Smart Modulation",
        "Smart Emphasis", "Eco Mode", "Bend Range", "Arp On", "Arp Mode", "Arp Rate", "Modulation Type",
        "Modulation Rate", "Modulation Mix", "Modulation Depth", "Delay Ping-Pong", "Delay Sync",
        "Delay Time", "Delay Feedback", "Delay Low Cut", "Delay High Cut", "Delay Mix"]
order = [by_name[n] for n in lead]


def part(prefix):
    # The part's switch and level first, then its controls in record order, the age pair last.
    ids = [p for p, n in params
           if p.startswith(prefix + "_") and "UNUSED" not in p and p != prefix + "_ENV_SEL"]
    first = [prefix + "_VTA_ON", prefix + "_PART_LEVEL"]
    last = [prefix + "_AGE_DRIFT", prefix + "_AGE_DUST"]
    return first + [p for p in ids if p not in first + last] + last


order += part("A") + part("B")
assert len(order) == 201, len(order)
BYPASS = "MasterBypassID"
names = dict((p, n) for p, n in params)
names[BYPASS] = "Master Bypass"
single = [BYPASS] + order



def pages(ids, size):
    return [ids[i:i + size] for i in range(0, len(ids), size)]


def bank(knobs, switches, nk, ns, lead_switches=()):
    result, k, s = [], 0, 0
    first = True
    while k < len(knobs):
        sw = list(lead_switches) if first else []
        sw += switches[s:s + ns - len(sw)]
        s += ns - (len(lead_switches) if first else 0)
        result.append((sw + [""] * ns)[:ns] + (knobs[k:k + nk] + [""] * nk)[:nk])
        k += nk
        first = False
    return result


knobs = [p for p in order if p not in SWITCHES]
switches = [p for p in order if p in SWITCHES]
eight = [["DOUBLED", "POLY", "ECO", "MODWHEEL", "BendRange", "MASTER", "WIDTH", ""],
         ["EASY_COMPLEXITY", "EASY_TONE", "EASY_PUNCH", "EASY_LENGTH", "EASY_FAT", "EASY_CONTOUR",
          "EASY_MOD", "EASY_EMPH"]]
used = {p for page in eight for p in page}
eight += pages([p for p in order if p not in used], 8)
bk = []
for knob_page, switch_page in zip(pages(knobs, 6), pages(switches, 6) + [[]] * len(knobs)):
    bk.append((knob_page + [""] * 6)[:6] + (switch_page + [""] * 6)[:6])
tables = [
    ("PgTL", 1, "single controls, include master bypass", pages(single, 1)),
    ("HgTL", 8, "8 knobs", eight),
    ("FrTL", 24, "24 knobs", pages(order, 24)),
    ("BkCS", 12, "6 knobs, 6 switches, use knob labels for switches", bk),
    ("MkTL", 8, "4 switches, 4 knobs, include master bypass", bank(knobs, switches, 4, 4, [BYPASS])),
    ("PcTL", 16, "", pages(order, 16)),
    ("PgTL", 6, "", pages(order, 6)),
    ("PgTL", 8, "", pages(order, 8)),
]

KNOWN = {"Master Bypass": ("Byp", "Byps", "Bypass"), "Bend Range": ("BRg", "BRng", "BndRng")}


def shorten(name, size):
    if name in KNOWN:
        return KNOWN[name][{3: 0, 4: 1, 6: 2}[size]]
    if len(name) <= size:
        return name
    words = name.split()
    squeezed = "".join(words)
    if len(squeezed) <= size:
        return squeezed
    # Keep each word's first letter, drop its later vowels, share the room evenly.
    cut = [w[0] + re.sub(r"[aeiouAEIOU ]", "", w[1:]) for w in words]
    text = "".join(cut)
    while len(text) > size and any(len(w) > 1 for w in cut):
        longest = max(range(len(cut)), key=lambda i: len(cut[i]))
        cut[longest] = cut[longest][:-1]
        text = "".join(cut)
    return text[:size]


lines = ['<?xml version="1.0" encoding="US-ASCII"?>', '<PageTables vers="1.0.0.0">', "  <PageTableLayouts>"]
for plug in ("Lmrp", "mono"):
    lines += [f'    <Plugin manID="Kqro" prodID="Lmrp" plugID="{plug}">', "      <Layout>PageTable 1</Layout>",
              "    </Plugin>"]
lines.append('    <PTLayout name="PageTable 1">')
for kind, size, note, tpages in tables:
    if note:
        lines.append(f"      <!-- {note} -->")
    lines.append(f'      <PageTable type="{kind}" pgsz="{size}">')
    for i, page in enumerate(tpages, 1):
        lines.append(f'        <Page num="{i}">')
        for pid in page:
            lines.append(f"          <ID>{escape(pid)}</ID>" if pid else "          <ID/>")
        lines.append("        </Page>")
    lines.append("      </PageTable>")
lines += ["    </PTLayout>", "  </PageTableLayouts>", "  <ControlNamesVariations>"]
for pid in single:
    lines.append("    <Ctrl>")
    lines.append(f"      <ID>{escape(pid)}</ID>")
    for size in (3, 4, 6):
        lines.append(f'      <name typ="PgTL" sz="{size}">{escape(shorten(names[pid], size))}</name>')
    lines.append("    </Ctrl>")
lines += ["  </ControlNamesVariations>", "</PageTables>", ""]
open(out, "w", encoding="ascii").write("\n".join(lines))
