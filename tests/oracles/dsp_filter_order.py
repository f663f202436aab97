"""Random filter networks of a DSP graph and their processing order.

Vertices 0..n-1 are filters, vertex n stands for the graph input. The order is the reversed
depth-first postorder (roots in index order, successors in ascending index). For the
per-sample methods the back edges of a first depth-first search are removed before.

Usage: dsp_filter_order.py CASES MAXFILTERS SEED
Prints per case a line 'n method', then one line per filter: the port count followed by
one token per port ('g' graph input, 'u' not connected, or the source filter index), then
the order, or 'CYCLE' when the network has a cycle and the method keeps every edge."""
import random
import sys

import networkx as nx

cases = int(sys.argv[1])
size = int(sys.argv[2])
rng = random.Random(int(sys.argv[3]))


def back_edges(g):
    """Edges that reach a vertex still on the search path, found with networkx's traversal."""
    found, stack = [], []
    for u, v, kind in nx.dfs_labeled_edges(g):
        if kind == "forward":
            stack.append(v)
        elif kind == "reverse":
            stack.pop()
        elif kind == "nontree" and v in stack:
            found.append((u, v))
    return found


for case in range(cases):
    n = rng.randint(1, size)
    method = rng.choice(["Block", "Sequential", "Iterative"])
    acyclic = rng.random() < 0.5
    rank = list(range(n))
    rng.shuffle(rank)
    ports = []
    for f in range(n):
        row = []
        for _ in range(rng.randint(0, 3)):
            r = rng.random()
            if r < 0.2:
                row.append("g")
            elif r < 0.3:
                row.append("u")
            else:
                s = rng.randrange(n)
                if acyclic and rank[s] >= rank[f]:
                    row.append("g")
                else:
                    row.append(str(s))
        ports.append(row)

    g = nx.DiGraph()
    uses_input = any(p == "g" for row in ports for p in row)
    g.add_nodes_from(range(n + (1 if uses_input else 0)))
    edges = set()
    for f, row in enumerate(ports):
        for p in row:
            if p == "g":
                edges.add((n, f))
            elif p != "u":
                edges.add((int(p), f))
    for a, b in sorted(edges):
        g.add_edge(a, b)
    if method != "Block":
        for a, b in back_edges(g):
            g.remove_edge(a, b)
    print(n, method)
    for row in ports:
        print(len(row), *row)
    if not nx.is_directed_acyclic_graph(g):
        print("CYCLE")
    else:
        order = [v for v in reversed(list(nx.dfs_postorder_nodes(g))) if v < n]
        print(*order)
