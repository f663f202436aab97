"""Random DAGs and their run order: reversed depth-first postorder, nodes taken in index
order and successors in ascending index.

Prints, per case: node count, edge count, the edges as 'from to', then the order."""
import random
import sys

import networkx as nx

cases = int(sys.argv[1]) if len(sys.argv) > 1 else 10
size = int(sys.argv[2]) if len(sys.argv) > 2 else 10
rng = random.Random(1234)
for _ in range(cases):
    n = rng.randint(2, size)
    perm = list(range(n))
    rng.shuffle(perm)  # random topological positions, so edges run both ways in index terms
    edges = set()
    for _ in range(rng.randint(0, 2 * n)):
        a, b = rng.sample(range(n), 2)
        if perm[a] > perm[b]:
            a, b = b, a
        edges.add((a, b))
    g = nx.DiGraph()
    g.add_nodes_from(range(n))
    for a, b in sorted(edges):
        g.add_edge(a, b)
    order = list(reversed(list(nx.dfs_postorder_nodes(g))))
    assert nx.is_directed_acyclic_graph(g)
    print(n, len(edges))
    for a, b in sorted(edges):
        print(a, b)
    print(" ".join(map(str, order)))
