#!/usr/bin/env python3
"""Checks the bundled menu files (data/*.MEN) and help files (data/*.HLP): each
menu line is an item text, optionally " | " and a help file, or "-" for a blank
cell; every help file that a menu file or a module names exists, is plain
printable text of at most 80 columns and says something. Standard library only.

Usage: tools/check_menus.py [DATA_DIR]     exit status 0 when every file passes
"""
import os
import sys

# Help files that the modules name for their own menu items.
MODULE_HELP = ["ALTER.HLP", "CANCEL.HLP", "CONNECT.HLP", "DISCONNECT.HLP", "DELATOM.HLP",
               "FUSE.HLP", "ADDUNF.HLP", "TWIST.HLP", "GROUP.HLP", "ATOM.HLP",
               "INVERT1.HLP", "INVERT2.HLP", "MOLS.HLP",
               "FILALLH.HLP", "FILALLT.HLP", "FILHUNF.HLP", "FILDONE.HLP", "FILTYPE.HLP",
               "ROTANGLE.HLP", "ROTSCAN.HLP", "ROTMIN.HLP", "ROTBOND.HLP", "ROTDONE.HLP",
               "FFIELD.HLP"]
# Menu files that the modules load, with the number of items each must have.
MENUS = {"BLDALTER.MEN": 3, "BLDREMV.MEN": None}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    data = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data")
    errors = []
    wanted = set(MODULE_HELP)
    for menu, count in MENUS.items():
        path = os.path.join(data, menu)
        if not os.path.isfile(path):
            errors.append("%s: missing" % menu)
            continue
        items = []
        for n, line in enumerate(open(path).read().splitlines(), 1):
            if not line.strip() or line.startswith("#"):
                continue
            if line.strip() == "-":
                items.append(None)
                continue
            text, _, helpfile = line.partition(" | ")
            if not text.strip() or "|" in text or (helpfile and not helpfile.strip()):
                errors.append("%s:%d: not 'TEXT' or 'TEXT | HELPFILE'" % (menu, n))
            items.append(text.strip())
            if helpfile:
                wanted.add(helpfile.strip())
        if count is not None and len(items) != count:
            errors.append("%s: %d items, %d wanted" % (menu, len(items), count))
        if not any(items):
            errors.append("%s: no item" % menu)
    for name in sorted(wanted):
        path = os.path.join(data, name)
        if not os.path.isfile(path):
            errors.append("%s: help file missing" % name)
            continue
        lines = open(path, encoding="ascii", errors="replace").read().splitlines()
        if not 8 <= len(lines) <= 40:
            errors.append("%s: %d lines" % (name, len(lines)))
        for n, line in enumerate(lines, 1):
            if len(line) > 80 or any(not (32 <= ord(c) < 127) for c in line):
                errors.append("%s:%d: longer than 80 columns or not printable text" % (name, n))
    print("\n".join(errors + ["%d menu files, %d help files checked, %d problems"
                               % (len(MENUS), len(wanted), len(errors))]))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
