#!/usr/bin/env python3
"""The product beside the synth peers: one interleaved run, one table.

Each round runs, for every peer in a shuffled order, the peer benchmark (bench.py run --only
PEER: its poly12 and poly24 scenarios among others) and right after it `lumora render` on the
same chord pattern, rate, block and length: the default sound's 6-note chord with doubling
(12 voices) and the same with Part B on (24 voices). The product's cost is taken from the
render calls alone, as the peer hosts time their render loop alone; the whole process (start,
MIDI, WAV writing) is reported beside it as the host program's own cost.

Cost ratios pair each peer run with the product runs made right after it, and the table gives
their median over the rounds, so that load on a shared machine hits both sides of a ratio.
"""
import argparse
import json
import os
import random
import re
import resource
import statistics
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DEFAULT_PEERS = "amsynth,synthv1,zynaddsubfx,hexter,fluidsynth"
CHORD = [48, 55, 60, 64, 67, 71]  # the product's default chord, 6 notes
SCENARIOS = [("12 voices", "poly12", []), ("24 voices", "poly24", ["--set", "Part B On=On"])]


def chord_file(path, seconds):
    """A Standard MIDI File of the peers' poly pattern on the product's chord: note-ons every
    2.5 s, held 2 s, velocity 100, 120 bpm, `seconds` long."""
    def vlq(n):
        out = [n & 0x7F]
        n >>= 7
        while n:
            out.append(0x80 | (n & 0x7F))
            n >>= 7
        return bytes(reversed(out))

    ticks = 960  # per second: 480 per beat at 120 bpm
    events = []
    k = 0
    while k * 2.5 < seconds:
        on, off = round(k * 2.5 * ticks), round((k * 2.5 + 2.0) * ticks)
        events += [(on, 1, n) for n in CHORD] + [(min(off, round(seconds * ticks)), 0, n) for n in CHORD]
        k += 1
    events.sort(key=lambda e: (e[0], e[1]))
    track, now = b"\x00\xff\x51\x03\x07\xa1\x20", 0
    for t, on, n in events:
        track += vlq(t - now) + bytes([0x90 if on else 0x80, n, 100 if on else 0])
        now = t
    track += vlq(max(0, round(seconds * ticks) - now)) + b"\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) + b"MTrk" + struct.pack(">I", len(track)) + track)


def run_product(args, midi, extra, wav):
    cmd = [args.lumora, "render", midi, "-o", wav, "--rate", str(args.rate), "--block", str(args.block),
           "--tail", "0"] + extra
    # Pinned from the child itself rather than through taskset, whose own start would count in
    # the host program's share.
    pin = (lambda: os.sched_setaffinity(0, {args.cpu})) if args.cpu is not None else None
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env, preexec_fn=pin)
    out, err = p.communicate()
    m = re.search(r"rendered ([\d.]+) s .*\(CPU ([\d.]+) s\)", out + err)  # the summary is on stderr
    if p.returncode or not m:
        raise SystemExit("lumora failed: %s\n%s%s" % (" ".join(cmd), out, err))
    return float(m.group(1)), float(m.group(2))


def process_cpu(fn):
    """Runs fn and returns its result with the CPU seconds its children used meanwhile (to the
    microsecond: os.times counts in clock ticks, 10 ms, a tenth of the host's whole share)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    result = fn()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return result, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def run_peer(args, peer, out):
    cmd = [sys.executable, os.path.join(args.peerbench, "bench.py"), "run", "--rounds", "1", "--only",
           "^%s$" % re.escape(peer), "--blocks", str(args.block), "--seconds", str(args.seconds), "--out", out]
    if args.cpu is not None:
        cmd += ["--cpu", str(args.cpu)]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    results = {}
    with open(out) as f:
        for line in f:
            rec = json.loads(line)
            if rec.get("peer") == peer and "res" in rec and rec["block"] == args.block:
                results[rec["scenario"]] = rec["res"]
    os.unlink(out)
    return results


def median(xs):
    return statistics.median(xs) if xs else float("nan")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--seconds", type=float, default=30.0)
    ap.add_argument("--block", type=int, default=256)
    ap.add_argument("--rate", type=int, default=48000, help="the peer scenarios run at 48000 only")
    ap.add_argument("--peers", default=DEFAULT_PEERS, help="comma-separated peer ids of bench.py")
    ap.add_argument("--cpu", type=int, help="pin every run to this CPU")
    ap.add_argument("--lumora", default=os.environ.get("LUMORA", os.path.join(ROOT, "build", "tools", "lumora")))
    ap.add_argument("--peerbench", default=os.environ.get(
        "PEERBENCH", os.path.normpath(os.path.join(ROOT, "..", "shared", "tools", "peerbench"))))
    ap.add_argument("--jsonl", help="also append every measurement to this file")
    args = ap.parse_args()
    if args.rate != 48000:
        raise SystemExit("the peers' scenarios are fixed at 48000 Hz")
    peers = [p for p in args.peers.split(",") if p]
    scratch = tempfile.mkdtemp(prefix="lumora-peers-")
    midi = os.path.join(scratch, "chord.mid")
    chord_file(midi, args.seconds)
    wav = os.path.join(scratch, "out.wav")
    frames = args.seconds * args.rate

    # ns per frame: product[(round, peer, scenario)] (plug-in, process) and peer[(round, peer, scenario)]
    product, peer_ns, peer_rtf = {}, {}, {}
    log = open(args.jsonl, "a") if args.jsonl else None
    for rnd in range(1, args.rounds + 1):
        order = list(peers)
        random.Random(1000 + rnd).shuffle(order)
        for p in order:
            res = run_peer(args, p, os.path.join(scratch, "peer.jsonl"))
            for label, scen, extra in SCENARIOS:
                if scen not in res:
                    raise SystemExit("peer %s gave no %s result" % (p, scen))
                r = res[scen]
                peer_ns[(rnd, p, label)] = r["cpu_process_s"] / r["audio_s"] * 1e9 / args.rate
                peer_rtf[(rnd, p, label)] = r["rtf"]
                (seconds, plugin_cpu), process_s = process_cpu(lambda: run_product(args, midi, extra, wav))
                product[(rnd, p, label)] = (plugin_cpu / (seconds * args.rate) * 1e9,
                                            process_s / (seconds * args.rate) * 1e9)
                if log:
                    log.write(json.dumps(dict(round=rnd, peer=p, scenario=label, peer_ns=peer_ns[(rnd, p, label)],
                                              product_ns=product[(rnd, p, label)][0],
                                              product_process_ns=product[(rnd, p, label)][1])) + "\n")
                    log.flush()
            print("round %d/%d: %-12s %s" % (rnd, args.rounds, p, "  ".join(
                "%s %.1fx vs %.1fx" % (label, 1e9 / args.rate / product[(rnd, p, label)][0],
                                        peer_rtf[(rnd, p, label)]) for label, _, _ in SCENARIOS)),
                  file=sys.stderr, flush=True)

    labels = [s[0] for s in SCENARIOS]
    rtf = lambda ns: 1e9 / args.rate / ns
    print("\n%d rounds, %g s at %d Hz, block %d, one process per run%s; real-time factor = audio / CPU time"
          % (args.rounds, args.seconds, args.rate, args.block,
             ", pinned to CPU %d" % args.cpu if args.cpu is not None else ""))
    print("cost ratio = product ns per frame / peer ns per frame, paired in each round, median of rounds"
          " (below 1: the product is cheaper)\n")
    print("| | " + " | ".join(labels) + " | cost ratio " + " / ".join(l.split()[0] for l in labels) + " |")
    print("|---|" + "---|" * (len(labels) + 1))
    prod = {l: median([product[k][0] for k in product if k[2] == l]) for l in labels}
    print("| LumoraMax | " + " | ".join("%.1fx" % rtf(prod[l]) for l in labels) + " | - |")
    ratios = {}
    for p in peers:
        cells = []
        for l in labels:
            ratios[(p, l)] = median([product[(r, p, l)][0] / peer_ns[(r, p, l)] for r in range(1, args.rounds + 1)])
            cells.append("%.1fx" % median([peer_rtf[(r, p, l)] for r in range(1, args.rounds + 1)]))
        print("| %s | %s | %s |" % (p, " | ".join(cells), " / ".join("%.2f" % ratios[(p, l)] for l in labels)))

    def per_voice(ns):
        return median([(ns[(r, p, labels[1])] - ns[(r, p, labels[0])]) / 12.0
                       for r in range(1, args.rounds + 1) for p in peers])

    print("\nOne more voice (ns per voice-sample, (24 voices - 12 voices) / 12): LumoraMax %.1f" %
          per_voice({k: v[0] for k, v in product.items()}), end="")
    for p in peers:
        print(", %s %.1f" % (p, median([(peer_ns[(r, p, labels[1])] - peer_ns[(r, p, labels[0])]) / 12.0
                                         for r in range(1, args.rounds + 1)])), end="")
    print()
    host = {l: median([product[k][1] - product[k][0] for k in product if k[2] == l]) for l in labels}
    print("The host program beside the plug-in (process CPU - render calls, ns per frame, incl. start-up"
          " and WAV writing): " + ", ".join("%s %.1f (%.0f%%)" % (l, host[l], 100.0 * host[l] / prod[l])
                                            for l in labels))
    worst = max(ratios.values())
    print("Highest cost ratio: %.2f" % worst)


if __name__ == "__main__":
    main()
