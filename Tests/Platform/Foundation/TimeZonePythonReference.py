"""Local times by Python's zoneinfo (the system's tz database) for the time-zone checks.

Input: one request a line, tab-separated: the TZ value ("-" for unset), a seed and a count of
random instants. The TZ value "*" stands for every zone of the database in turn, with the
offset changes from 2020 on only. For each request the script reads the zone as the C library would: a zone ID
or ":ID", a zoneinfo file's path, a POSIX rule (given to zoneinfo as a file with no transitions,
whose footer is the rule), or /etc/localtime when unset. It picks `count` seeded instants from
1970 to 2035, every offset change in those years (the second before, at and after it) and the
last second of seeded months (leap days among them), and prints for each:
    TZ \t instant \t yyyy-MM-dd HH:mm:ss \t offset seconds \t 1 when that local time is unambiguous
It also asks the C library (time.localtime under the same TZ) for each instant and fails when
the two disagree, so a form the reference misreads cannot pass as a reference.
"""

import datetime
import io
import os
import random
import struct
import sys
import time
import zoneinfo

ZONEINFO = "/usr/share/zoneinfo"
START, END = 0, 2082758400  # 1970-01-01 to 2036-01-01
UTC = datetime.timezone.utc


def tzif_with_footer(rule):
    """A version 2 zoneinfo file without transitions: every time follows the footer's rule."""
    def block(time_size):
        header = b"TZif2" + b"\0" * 15 + struct.pack(">6l", 0, 0, 0, 0, 1, 4)
        return header + struct.pack(">lBB", 0, 0, 0) + b"UTC\0"
    return block(4) + block(8) + b"\n" + rule.encode() + b"\n"


def zone_for(tz):
    if tz == "-":
        if os.path.exists("/etc/localtime"):
            with open("/etc/localtime", "rb") as f:
                return zoneinfo.ZoneInfo.from_file(f)
        return zoneinfo.ZoneInfo("UTC")
    name = tz[1:] if tz.startswith(":") else tz
    if name.startswith("/"):
        with open(name, "rb") as f:
            return zoneinfo.ZoneInfo.from_file(f)
    if os.path.isfile(os.path.join(ZONEINFO, name)):
        return zoneinfo.ZoneInfo(name)
    return zoneinfo.ZoneInfo.from_file(io.BytesIO(tzif_with_footer(name)))


def offset(zone, t):
    return int(datetime.datetime.fromtimestamp(t, zone).utcoffset().total_seconds())


def transitions(zone, start=START):
    found = []
    step = 7 * 86400
    t = start
    previous = offset(zone, t)
    while t < END:
        nxt = min(t + step, END)
        now = offset(zone, nxt)
        if now != previous:
            lo, hi = t, nxt  # offset(lo) == previous != offset(hi)
            while hi - lo > 1:
                mid = (lo + hi) // 2
                if offset(zone, mid) == previous:
                    lo = mid
                else:
                    hi = mid
            found.append(hi)
            # Two changes within a week: look again from the change just found.
            previous = offset(zone, hi)
            t = hi
            continue
        previous = now
        t = nxt
    return found


def month_ends(zone, rng, count):
    out = []
    for _ in range(count):
        year = rng.randrange(1970, 2036)
        month = rng.choice([1, 2, 2, 2, 3, 6, 10, 12])
        first_next = datetime.date(year + (month == 12), month % 12 + 1, 1)
        last = first_next - datetime.timedelta(days=1)
        local = datetime.datetime(last.year, last.month, last.day, 23, 59, 59, tzinfo=zone)
        out.append(int(local.timestamp()))
    return out


def c_library(tz, instants):
    if tz == "-":
        os.environ.pop("TZ", None)
    else:
        os.environ["TZ"] = tz
    time.tzset()
    return [(time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(t)), time.localtime(t).tm_gmtoff) for t in instants]


def answer(tz, seed, count, changes_from, out):
    zone = zone_for(tz)
    rng = random.Random(int(seed))
    instants = [rng.randrange(START, END) for _ in range(int(count))]
    for change in transitions(zone, changes_from):
        instants += [change - 1, change, change + 1]
    instants += month_ends(zone, rng, max(4, int(count) // 4))
    instants = sorted(set(i for i in instants if START <= i < END))
    library = c_library(tz, instants)
    for t, (c_text, c_offset) in zip(instants, library):
        local = datetime.datetime.fromtimestamp(t, zone)
        text = local.strftime("%Y-%m-%d %H:%M:%S")
        seconds = int(local.utcoffset().total_seconds())
        if (text, seconds) != (c_text, c_offset):
            print(f"reference forms disagree for TZ={tz} at {t}: zoneinfo {text} {seconds}, "
                  f"C library {c_text} {c_offset}")
            return True
        naive = local.replace(tzinfo=None)
        folds = {naive.replace(tzinfo=zone, fold=f).utcoffset() for f in (0, 1)}
        out.append(f"{tz}\t{t}\t{text}\t{seconds}\t{1 if len(folds) == 1 else 0}")
    return False


def main():
    lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
    out = []
    for line in lines:
        if not line:
            continue
        tz, seed, count = line.split("\t")
        if tz == "*":
            for name in sorted(zoneinfo.available_timezones()):
                if answer(name, seed, count, 1577836800, out):
                    return 1
        elif answer(tz, seed, count, START, out):
            return 1
    sys.stdout.write("\n".join(out) + "\n")
    return 0



if __name__ == "__main__":
    sys.exit(main())
