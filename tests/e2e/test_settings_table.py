#!/usr/bin/python3
"""The settings table src/io/settings.def against the two places that say it
in their own words: the README's list of ranges (section "Running") and the
command line of the case generator (tools/casegen/cli.py).  A setting added,
removed or given another range in one of them and not in the table fails here.

    test_settings_table.py BUILD_DIR SOURCE_DIR
"""

import os
import re
import sys

import e2e
from e2e import check

sys.path.insert(0, os.path.join(e2e.SRC, "tools"))
from casegen import cli, settings  # noqa: E402

# The README's words for each range of io/settings.hpp.
RANGE_WORDS = {"above 0": "above0", "0 or more": "from0", "in 0..1": "unit",
               "from 1 to 5965232": "steps_per_day", "0 or 1": "switch01", "1 or 2": "solver"}
TEXT = {s.name for s in settings.SETTINGS if s.type == "text"}


def readme_bullet():
    """The README's bullet on the settings of rundata.nc, as one line."""
    with open(os.path.join(e2e.SRC, "README.md")) as f:
        lines = f.read().splitlines()
    head = "- the settings of `prepglo/data/rundata.nc`"
    start = [i for i, l in enumerate(lines) if l.startswith(head)]
    if not check(len(start) == 1, "README: %d bullets starting %r" % (len(start), head)):
        return ""
    out = [lines[start[0]][len(head):]]
    for l in lines[start[0] + 1:]:
        if not l.startswith("  "):
            break
        out.append(l.strip())
    return " ".join(out)


def readme_ranges(text):
    """({name: range} of the judged settings, names said not to be judged)."""
    judged, unjudged = {}, set()
    body = text.split(":", 1)[1]
    for clause in re.split(r";|\.\s", body):
        names = re.findall(r"`([a-z0-9]+)`", clause)
        if "not judged" in clause:
            unjudged.update(names)
            continue
        # Names in brackets are remarks (lrstrt), not members of the range.
        bare = re.sub(r"\([^()]*\)", "", clause)
        unjudged.update(set(names) - set(re.findall(r"`([a-z0-9]+)`", bare)))
        inrange = re.findall(r"`([a-z0-9]+)`", bare)
        if not inrange:
            continue
        words = bare[bare.rindex("`") + 1:].strip(" .")
        if not check(words in RANGE_WORDS, "README: the range %r of %s is none of %s"
                     % (words, inrange, sorted(RANGE_WORDS))):
            continue
        for n in inrange:
            check(n not in judged, "README: %s named in two ranges" % n)
            judged[n] = RANGE_WORDS[words]
    return judged, unjudged


def test_readme():
    judged, unjudged = readme_ranges(readme_bullet())
    table = {s.name: s.range for s in settings.SETTINGS}
    want = {n: r for n, r in table.items() if r != "none"}
    for n in sorted(set(want) | set(judged)):
        check(judged.get(n) == want.get(n), "README: %s is %s there, %s in the table"
              % (n, judged.get(n, "not judged"), want.get(n, "not judged")))
    held = {n for n, r in table.items() if r == "none"} - TEXT
    check(unjudged == held, "README: the settings not judged differ from the table's: "
          "only in the README %s, only in the table %s"
          % (sorted(unjudged - held), sorted(held - unjudged)))
    for r in set(table.values()) - {"none"}:
        check(r in RANGE_WORDS.values(), "the table's range %s has no words here" % r)
    print("README: %d judged settings, %d not judged, as in the table" % (len(judged),
                                                                          len(unjudged)))


def test_generator():
    check(cli.table_faults() == [], "make-case: %s" % cli.table_faults())
    opts = {s.option for s in settings.SETTINGS if s.option}
    check(all(o == "--" + n for n, o in ((s.name, s.option) for s in settings.SETTINGS
                                         if s.option)),
          "make-case: an option not named as its setting")
    a = cli.parse(["DIR", "--lsolver", "2", "--daodt", "2.5", "--mxit", "7"])
    check(a.lsolver == 2 and isinstance(a.lsolver, int) and a.daodt == 2.5 and a.mxit == 7,
          "make-case: options not parsed as their settings' types: %r" % a)
    # A cold start's configuration holds every setting of the table and no other.
    # (tlz is the depth of the vertical grid, set as the files are written)
    cfg = set(cli.run_options(cli.parse(["DIR"]), cli.cold_start_base())) | {"tlz"}
    names = [s.name for s in settings.SETTINGS]
    check(sorted(cfg) == sorted(names), "make-case: the configuration holds %s, the table %s"
          % (sorted(set(cfg) - set(names)), sorted(set(names) - set(cfg))))
    print("make-case: %d options from the table" % len(opts))


test_readme()
test_generator()
e2e.finish("the settings table, the README and make-case agree")
