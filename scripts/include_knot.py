#!/usr/bin/env python3
"""Prints the include cycles among the modules of the tree.

    scripts/include_knot.py [--max N] [--allow M1,M2,...]... [--all]
                            [--root ROOT] [FOLDER...]

A module is a .cc and its .h (the same path without the extension). Reads the
`#include "..."` lines of every source under the given folders of ROOT
(default: every folder of the checkout this script lies in, but for build
folders and hidden ones), finds the strongly connected parts of the module
graph, across folders too, and prints the largest: its size and its modules.
With --all it also prints every other part of more than one module, largest
first. With --max N it exits 1 when a part has more than N modules (0
otherwise); ctest runs it on the whole tree with --max 0, so that no cycle
is allowed.

--allow names the modules of one cycle that is tolerated for now (paths
without extension, joined by commas; given again for another cycle): a part
of exactly those modules passes whatever --max says, and is printed as
tolerated; a larger part that holds them does not pass. A tolerated cycle
that is no longer there is said, so that its --allow can go.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def is_skipped(name):
    """A folder the tree's sources are not in: hidden ones and build output."""
    return name.startswith(".") or name.startswith("build") or name.endswith("-build")


def tree_folders(root):
    """The folders of ROOT that hold sources, build folders left out."""
    return sorted(name for name in os.listdir(root)
                  if os.path.isdir(os.path.join(root, name)) and not is_skipped(name))


def modules(root, folders):
    """Maps each module under the folders to the set of modules it includes
    (paths relative to root, without extension)."""
    graph = {}
    for folder in folders:
        for dirpath, dirnames, files in os.walk(os.path.join(root, folder)):
            dirnames[:] = sorted(d for d in dirnames if not is_skipped(d))
            for name in files:
                if not name.endswith((".cc", ".h")):
                    continue
                path = os.path.join(dirpath, name)
                module = os.path.splitext(os.path.relpath(path, root))[0]
                edges = graph.setdefault(module, set())
                with open(path, encoding="utf-8", errors="replace") as source:
                    for line in source:
                        match = INCLUDE.match(line)
                        if match:
                            target = os.path.splitext(os.path.normpath(match.group(1)))[0]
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
    limit, show_all, allowed, folders = None, False, [], []
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    args = list(argv)
    while args:
        arg = args.pop(0)
        if arg == "--all":
            show_all = True
        elif arg in ("--max", "--allow", "--root"):
            if not args:
                print(f"include_knot: {arg} wants a value", file=sys.stderr)
                return 2
            value = args.pop(0)
            if arg == "--max":
                limit = int(value)
            elif arg == "--allow":
                allowed.append(sorted(m.strip() for m in value.split(",") if m.strip()))
            else:
                root = value
        elif arg.startswith("--"):
            print(f"include_knot: unknown option {arg}", file=sys.stderr)
            return 2
        else:
            folders.append(arg.rstrip("/"))
    if not os.path.isdir(root):
        print(f"include_knot: no folder {root}", file=sys.stderr)
        return 2
    for folder in folders:
        if not os.path.isdir(os.path.join(root, folder)):
            print(f"include_knot: no folder {folder} in {root}", file=sys.stderr)
            return 2
    where = " ".join(f + "/" for f in folders) if folders else "the tree"
    parts = cycles(modules(root, folders or tree_folders(root)))
    tolerated = [part for part in parts if part in allowed]
    counted = [part for part in parts if part not in allowed]
    size = len(counted[0]) if counted else 0
    print(f"include_knot: the largest include cycle in {where} spans {size} modules")
    for i, part in enumerate(counted if show_all else counted[:1]):
        if i > 0:
            print(f"include_knot: and one of {len(part)} modules")
        for module in part:
            print(f"  {module}")
    for part in tolerated:
        print(f"include_knot: tolerated for now, a cycle of {len(part)} modules")
        for module in part:
            print(f"  {module}")
    for part in allowed:
        if part not in parts:
            print(f"include_knot: no cycle is left of the tolerated {','.join(part)}: drop its --allow")
    if limit is not None and size > limit:
        print(f"include_knot: more than {limit} modules in one cycle", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
