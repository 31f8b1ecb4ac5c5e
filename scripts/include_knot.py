#!/usr/bin/env python3
"""Prints the largest include cycle among the modules of one folder.

    scripts/include_knot.py [--max N] [--all] [FOLDER] [ROOT]

A module is a .cc and its .h (the same path without the extension). Reads the
`#include "..."` lines of every source under ROOT/FOLDER (default: engine of
the checkout this script lies in), finds the strongly connected parts of the
module graph and prints the largest: its size and its modules. With --all it
also prints every other part of more than one module, largest first. With
--max N it exits 1 when the largest part has more than N modules (0
otherwise); ctest runs it so on engine/ next to the layering check.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def modules(root, folder):
    """Maps each module under folder to the set of modules it includes."""
    graph = {}
    for dirpath, _, files in os.walk(os.path.join(root, folder)):
        for name in files:
            if not name.endswith((".cc", ".h")):
                continue
            path = os.path.join(dirpath, name)
            module = os.path.splitext(os.path.relpath(path, root))[0]
            edges = graph.setdefault(module, set())
            with open(path, encoding="utf-8", errors="replace") as source:
                for line in source:
                    match = INCLUDE.match(line)
                    if match and match.group(1).startswith(folder + "/"):
                        target = os.path.splitext(match.group(1))[0]
                        if target != module:
                            edges.add(target)
    return graph


def cycles(graph):
    """The strongly connected parts of more than one module, largest first
    (Tarjan's walk, without recursion)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph.get(start, ()))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, edges = work[-1]
            advanced = False
            for nxt in edges:
                if nxt not in graph:
                    continue
                if nxt not in index:
                    index[nxt] = low[nxt] = counter
                    counter += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(graph[nxt]))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                part = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    part.append(member)
                    if member == node:
                        break
                if len(part) > 1:
                    found.append(sorted(part))
    return sorted(found, key=lambda part: (-len(part), part))


def main(argv):
    limit, show_all = None, False
    while argv and argv[0] in ("--max", "--all"):
        if argv[0] == "--all":
            show_all = True
            argv = argv[1:]
        elif len(argv) >= 2:
            limit = int(argv[1])
            argv = argv[2:]
        else:
            break
    folder = argv[0] if argv else "engine"
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parts = cycles(modules(root, folder))
    size = len(parts[0]) if parts else 0
    print(f"include_knot: the largest include cycle in {folder}/ spans {size} modules")
    for part in parts if show_all else parts[:1]:
        if part is not parts[0]:
            print(f"include_knot: and one of {len(part)} modules")
        for module in part:
            print(f"  {module}")
    if limit is not None and size > limit:
        print(f"include_knot: more than {limit} modules in one cycle", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
