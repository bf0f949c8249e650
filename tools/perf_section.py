#!/usr/bin/env python3
"""Writes a measured section of docs/performance.md: the text on stdin goes
between the lines <!-- begin NAME --> and <!-- end NAME -->, replacing what
was there; a section not there yet is added at the end under a heading.

    some-measurement | tools/perf_section.py NAME [HEADING]
"""
import os
import re
import sys


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    name = sys.argv[1]
    heading = sys.argv[2] if len(sys.argv) > 2 else name
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs", "performance.md")
    body = sys.stdin.read().rstrip("\n") + "\n"
    with open(path) as f:
        doc = f.read()
    begin, end = "<!-- begin %s -->\n" % name, "<!-- end %s -->\n" % name
    pattern = re.compile(re.escape(begin) + ".*?" + re.escape(end), re.S)
    if pattern.search(doc):
        doc = pattern.sub(lambda _: begin + body + end, doc)
    else:
        doc = doc.rstrip("\n") + "\n\n## %s\n\n%s%s%s" % (heading, begin, body, end)
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(doc)
    os.replace(tmp, path)


if __name__ == "__main__":
    main()
