#!/usr/bin/env python3
"""What the workers of a threaded encode wait for, from the timeline that
bench_avc_encode writes with timeline=FILE.

The slice loops of successive pictures run one after another (each picture's
rate control starts from the previous picture's bits), so the run is as fast
as that chain: the table splits the wall time into the chain's slice loops
and its gaps, and each gap into the predecessor's tail (access unit, rate
control, deblocking, field split), the successor not being ready (still in
its pre-search or pre-analysis, or headed late because no worker was free),
and the successor's own reference planes and rate-control set-up. Searches
of a picture's pre-search that other bodies ran are counted by what those
bodies did meanwhile (waiting for their successor, or for their predecessor).

With several workers a picture lends its later slices to waiting bodies:
the lending table says how many slices were taken by another thread and
kept, taken and coded again by their picture (the replay disagreed), or
never taken, how long the taken ones sat before a helper began them, and
what the other workers were doing while a slice sat untaken, and how much
slice coding the runs that were thrown away took.

Usage: bench/avc_goal_timeline.py TIMELINE [--pictures]
"""
import collections
import sys


def main():
    path = sys.argv[1]
    per_pic = "--pictures" in sys.argv
    pics = collections.defaultdict(dict)
    waits = collections.defaultdict(float)  # (thread kind) -> us
    busy = collections.defaultdict(float)  # thread -> us inside bodies
    threads = set()
    open_wait = {}
    open_body = {}
    end = 0
    runs = collections.defaultdict(list)  # picture -> [begin, end, thread, first_mb]
    open_run = {}
    states = collections.defaultdict(list)  # thread -> [(us, state)]
    # Pre-search searches run by other bodies, by what the body was doing.
    searches = collections.defaultdict(lambda: [0, 0.0])
    open_search = {}
    for line in open(path):
        fields = line.split()
        us, thread, pic, mark = fields[:4]
        us, thread, pic = int(us), int(thread), int(pic)
        first_mb = int(fields[4]) if len(fields) > 4 else -1
        track_state(states[thread], us, mark, pic)
        if mark == "slice_begin":
            open_run[thread] = [us, None, thread, first_mb]
        elif mark == "slice_end" and thread in open_run:
            r = open_run.pop(thread)
            r[1] = us
            runs[pic].append(r)
        end = max(end, us)
        threads.add(thread)
        p = pics[pic]
        if mark.startswith("wait_begin:"):
            open_wait[thread] = us
            p.setdefault("wait_" + mark[11:] + "_begin", us)
            continue
        if mark.startswith("wait_end:"):
            kind = mark[9:]
            waits[(thread if pic >= 0 else -1, kind)] += us - open_wait.pop(thread)
            p["wait_" + kind + "_end"] = us
            continue
        if mark == "search_begin":
            open_search[thread] = (us, states[thread][-2][1] if len(states[thread]) > 1 else "?")
            continue
        if mark == "search_end" and thread in open_search:
            begin, before = open_search.pop(thread)
            searches[before][0] += 1
            searches[before][1] += us - begin
            continue
        if mark == "rc_after" and first_mb >= 0:
            p["reference"] = first_mb
        if mark == "body_begin":
            open_body[thread] = us
            p["thread"] = thread
        if mark == "body_end" and thread in open_body:
            busy[thread] += us - open_body.pop(thread)
        # The chain is the body's own slices, not the runs lent to others.
        if mark == "slice_begin":
            if p.get("thread") == thread:
                p.setdefault("slice_begin", us)
            continue
        if mark == "slice_end":
            if p.get("thread") == thread:
                p["slice_end"] = us
            continue
        if mark == "header_begin" or mark.startswith("set:") and pic < 0:
            continue
        p.setdefault(mark, us)

    order = sorted(k for k in pics if k >= 0 and "slice_begin" in pics[k])
    start = min(pics[k]["header_end"] for k in order)
    wall = end - start
    loops = sum(pics[k]["slice_end"] - pics[k]["slice_begin"] for k in order)
    tail = not_ready = late_head = own = wake = 0.0
    rows = []
    for a, b in zip(order, order[1:]):
        pa, pb = pics[a], pics[b]
        gap = pb["slice_begin"] - pa["slice_end"]
        # When b could have started its slices (its pre-work done) and when
        # a let it (a's reconstruction done).
        ready = pb.get("wait_recon_done_begin", pb.get("references_begin", pb["slice_begin"]))
        released = max(pa.get("set:recon_done", pa["slice_end"]), pa["slice_end"])
        t = max(0.0, min(released, pb["slice_begin"]) - pa["slice_end"])
        nr = max(0.0, min(ready, pb["slice_begin"]) - max(released, pa["slice_end"]))
        o = max(0.0, gap - t - nr)
        tail += t
        not_ready += nr
        own += o
        # Of its own set-up: from the predecessor's event to the successor
        # running again, when it was already waiting.
        if "set:recon_done" in pa and "wait_recon_done_end" in pb and \
                pb.get("wait_recon_done_begin", released) < pa["set:recon_done"]:
            wake += max(0.0, min(pb["wait_recon_done_end"] - pa["set:recon_done"], o))
        lh = 0.0
        if nr > 0:
            # Headed late: body began after the predecessor's slices began.
            lh = max(0.0, min(pb["body_begin"] - pa["slice_begin"], nr))
            late_head += lh
        rows.append((b, gap, t, nr, lh, o, pb["body_begin"], pb["slice_begin"], pb["slice_end"]))

    ms = lambda v: v / 1000.0
    print(f"pictures {len(order)} wall {ms(wall):.1f} ms threads {len(threads)}")
    print(f"chain: slice loops {ms(loops):.1f} ms ({100 * loops / wall:.1f} %), "
          f"gaps {ms(wall - loops):.1f} ms")
    print(f"  gaps: predecessor tail {ms(tail):.1f} ms, successor not ready {ms(not_ready):.1f} ms "
          f"(of it headed late {ms(late_head):.1f} ms), successor's own set-up {ms(own):.1f} ms "
          f"(of it waking up {ms(wake):.1f} ms), "
          f"before the first and after the last "
          f"{ms(wall - loops - tail - not_ready - own):.1f} ms")
    for t in sorted(x for x in threads):
        ws = {k: v for (th, k), v in waits.items() if th == t}
        name = "caller" if t == 0 else f"thread {t}"
        print(f"{name}: bodies {ms(busy.get(t, 0)):.1f} ms; waits " +
              ", ".join(f"{k} {ms(v):.1f} ms" for k, v in sorted(ws.items())))
    if searches:
        print("searches run for other pictures: " + ", ".join(
            f"{n} in {ms(t):.1f} ms while {k}" for k, (n, t) in sorted(searches.items())))
    tail_split(pics, order)
    if per_pic:
        print("pic gap tail not_ready late_head own body_begin slice_begin slice_end (ms)")
        for r in rows:
            print(r[0], " ".join(f"{ms(v):.1f}" for v in r[1:]))
    lending(pics, runs, states)


# The predecessor's tail by part, a picture apart: from its last own slice to
# its bitstream (the lender waiting for a lent last slice, the access unit,
# the re-coding check), to its rate control's end, to its reconstruction
# released (deblocking, field split, store); then the successor's reference
# planes. Reference pictures (whose release takes the deblocking) apart.
def tail_split(pics, order):
    sums = collections.defaultdict(lambda: [0, 0.0, 0.0, 0.0, 0.0])
    for a, b in zip(order, order[1:]):
        pa, pb = pics[a], pics[b]
        end = pa["slice_end"]
        ready = pa.get("set:bitstream_ready", end)
        rc = pa.get("rc_after", ready)
        done = pa.get("set:recon_done", rc)
        refs = pb.get("references_end", 0) - pb.get("references_begin", 0)
        s = sums["reference" if pa.get("reference") else "non-reference"]
        s[0] += 1
        for i, v in enumerate((ready - end, rc - ready, done - rc, refs)):
            s[i + 1] += max(0.0, v)
    for kind, (n, to_ready, to_rc, to_done, refs) in sorted(sums.items()):
        print(f"tail of {kind} pictures ({n}), a picture: to the bitstream {to_ready / n / 1000:.2f} ms, "
              f"rate control {to_rc / n / 1000:.2f} ms, reconstruction {to_done / n / 1000:.2f} ms; "
              f"successor's reference planes {refs / n / 1000:.2f} ms")


# What a thread does from each mark on.
def track_state(seq, us, mark, pic):
    after = {"body_begin": "body", "body_end": "idle", "presearch_begin": "presearch",
             "presearch_end": "body", "preanalysis_begin": "preanalysis",
             "preanalysis_end": "helping", "references_begin": "references",
             "references_end": "body", "slice_begin": "slice", "header_begin": "header",
             "header_end": "caller"}
    if mark in after:
        state = after[mark]
    elif mark == "search_begin":
        state = "search"
    elif mark == "search_end":
        # Back to what it did before it took the search.
        state = seq[-2][1] if len(seq) > 1 and seq[-1][1] == "search" else "body"
    elif mark == "slice_end":
        # Back in its own slice loop, or back to what it did before it took
        # a lent slice (waiting for lent slices, or its own pre-work).
        before = seq[-2][1] if len(seq) > 1 and seq[-1][1] == "slice" else "body"
        state = before if before in ("helping", "presearch", "preanalysis") else "body"
    elif mark.startswith("wait_begin:"):
        state = "wait " + mark[11:]
    elif mark.startswith("wait_end:"):
        state = "body"
    else:
        return
    seq.append((us, state))


def state_at(seq, us):
    lo, hi = 0, len(seq)
    while lo < hi:
        mid = (lo + hi) // 2
        if seq[mid][0] <= us:
            lo = mid + 1
        else:
            hi = mid
    return seq[lo - 1][1] if lo else "idle"


def lending(pics, runs, states):
    kept = rejected = never = lent = retries = 0
    waits = []
    # The lender's own waits between its slices (and after its last one),
    # split by whether the slice it went on with was one a helper had run
    # (its run missed: the wait was lost).
    lender_wait = lost_wait = 0.0
    # Wall time of slice coding: the lenders' own runs, the helpers' runs
    # kept, and those thrown away (a run the lender coded again, or a first
    # try stopped for a second): the last is slice work done twice.
    own_us = kept_us = thrown_us = 0.0
    untaken = collections.defaultdict(float)  # other workers' state -> us
    workers = {p["thread"] for p in pics.values() if "thread" in p}
    for pic, rs in sorted(runs.items()):
        p = pics.get(pic, {})
        lender = p.get("thread")
        own = sorted(r for r in rs if r[2] == lender)
        starts = [r for r in own if r[3] == 0]
        if lender is None or not starts:
            continue
        posted = starts[0][0]
        first_end = starts[1][0] if len(starts) > 1 else float("inf")
        in_place = {r[3]: r for r in own if r[3] > 0 and r[0] < first_end}
        helped = collections.defaultdict(list)
        for r in rs:
            if r[2] != lender:
                helped[r[3]].append(r)
        first_pass = [r for r in own if r[0] < first_end]
        own_us += sum(r[1] - r[0] for r in first_pass)
        ends = [(r[0], r[3]) for r in first_pass[1:]]
        ends.append((p.get("set:bitstream_ready", first_pass[-1][1]) if first_end == float("inf")
                     else first_end, -1))
        for r, (begin, mb) in zip(first_pass, ends):
            gap = max(0.0, begin - r[1])
            lender_wait += gap
            if mb in helped:
                lost_wait += gap
        for mb in sorted(set(in_place) | set(helped)):
            lent += 1
            h = sorted(helped.get(mb, []))
            if h:
                waits.append(h[0][0] - posted)
                retries += len(h) - 1
                if mb in in_place:
                    rejected += 1
                    thrown_us += sum(r[1] - r[0] for r in h)
                else:
                    kept += 1
                    thrown_us += sum(r[1] - r[0] for r in h[:-1])
                    kept_us += h[-1][1] - h[-1][0]
                continue
            never += 1
            end = in_place[mb][0]
            for t, seq in states.items():
                if t == lender or t not in workers:
                    continue
                for us in range(posted, end, 200):
                    untaken[state_at(seq, us)] += 200
    if not lent:
        return
    waits.sort()
    med = waits[len(waits) // 2] / 1000.0 if waits else 0.0
    print(f"lending: {lent} slices lent, kept {kept} ({100.0 * kept / lent:.1f} %), "
          f"taken and coded again {rejected}, never taken {never}, second tries {retries}; "
          f"median wait before taken {med:.1f} ms")
    print(f"  lenders waited for helpers' runs {lender_wait / 1000:.1f} ms, "
          f"of it before coding the slice again {lost_wait / 1000:.1f} ms")
    coded = own_us + kept_us + thrown_us or 1.0
    print(f"  slice coding (first passes): lenders {own_us / 1000:.1f} ms, helpers' runs kept "
          f"{kept_us / 1000:.1f} ms, thrown away {thrown_us / 1000:.1f} ms "
          f"({100.0 * thrown_us / coded:.1f} % of it)")
    total = sum(untaken.values()) or 1.0
    print("  other workers while a slice sat untaken: " + ", ".join(
        f"{k} {100.0 * v / total:.1f} %" for k, v in sorted(untaken.items(), key=lambda x: -x[1])))


if __name__ == "__main__":
    main()
