#!/usr/bin/env python3
"""Writes the benchmark workloads as Tarvolen programs and, for the deterministic ones, as
SQLite scripts over the same data, which they load from CSV files written beside them.
Usage: gen.py OUTDIR [WORKLOAD ...]"""

import csv
import os
import random
import sys

SEED = 20261216


def chain_edges(n):
    return [(f"n{i}", f"n{i + 1}") for i in range(n - 1)]


def random_edges(n, m, seed):
    rng = random.Random(seed)
    edges = set()
    while len(edges) < m:
        a, b = rng.randrange(n), rng.randrange(n)
        if a != b:
            edges.add((f"n{a}", f"n{b}"))
    return sorted(edges)


TC_RULES = "path(X, Y) :- edge(X, Y).\npath(X, Y) :- path(X, Z) & edge(Z, Y).\n"
TC_RIGHT_RULES = "path(X, Y) :- edge(X, Y).\npath(X, Y) :- edge(X, Z) & path(Z, Y).\n"


def reach(edges, start):
    """Answers the number of nodes reachable from `start` over one edge or more."""
    succ = {}
    for a, b in edges:
        succ.setdefault(a, []).append(b)
    seen, todo = set(), [start]
    while todo:
        for b in succ.get(todo.pop(), ()):
            if b not in seen:
                seen.add(b)
                todo.append(b)
    return len(seen)


def wide_start(edges, n):
    """Answers the first node n0, n1, ... that reaches more than a fifth of the n nodes."""
    for i in range(n):
        if reach(edges, f"n{i}") > n // 5:
            return f"n{i}"
    return "n0"


def reaching_edges(n):
    """Answers the random graph of n nodes and 2n edges from the first seed SEED + 7n, SEED +
    7n + 1, ... under which n0 reaches at least two thirds of the nodes, so that ?- path(n0, Y)
    covers most of the graph."""
    seed = SEED + 7 * n
    while True:
        e = random_edges(n, 2 * n, seed)
        if 3 * reach(e, "n0") >= 2 * n:
            return e
        seed += 1


def seeded_reach_sql(start):
    """SQLite's closure seeded with the start node: what the magic-set rewriting computes."""
    return ("WITH RECURSIVE reach(b) AS (SELECT b FROM edge WHERE a = '" + start + "' UNION "
            "SELECT edge.b FROM reach JOIN edge ON reach.b = edge.a) SELECT b FROM reach;\n")
TC_SQL = ("WITH RECURSIVE path(a, b) AS (SELECT a, b FROM edge UNION "
          "SELECT path.a, edge.b FROM path JOIN edge ON path.b = edge.a) ")


def facts(name, rows, weight=None):
    w = "" if weight is None else f"{weight} "
    return "".join(f"{w}{name}({', '.join(r)}).\n" for r in rows)


# Settings a SQLite user would choose for one large in-memory query: temporary b-trees in
# memory and a page cache of 2 GiB (negative: KiB).
SQL_SETTINGS = "PRAGMA temp_store=MEMORY;\nPRAGMA cache_size=-2097152;\n"
# The last statement of each script, the query, is timed by the shell (".timer on" prints a
# "Run Time:" line after it); everything before it is the load.
SQL_QUERY_TIMER = ".timer on\n"


class SqlTable:
    """A table of a SQLite script: its rows go to NAME.csv (written by `write`), and the script
    imports them, indexes every column and lets ANALYZE gather the statistics."""

    def __init__(self, name, cols, rows):
        self.name, self.cols, self.rows = name, cols, rows

    def script(self, prefix):
        out = [f"CREATE TABLE {self.name}({', '.join(c + ' TEXT' for c in self.cols)});",
               f".import --csv {prefix}-{self.name}.csv {self.name}"]
        out += [f"CREATE INDEX {self.name}_{c} ON {self.name}({c});" for c in self.cols]
        return "\n".join(out) + "\n"

    def write(self, path):
        with open(path, "w", newline="") as f:
            csv.writer(f, lineterminator="\n").writerows(self.rows)


class SqlScript:
    """The SQLite side of a workload: its tables and one query over them."""

    def __init__(self, tables, query):
        self.tables, self.query = tables, query

    def write(self, out, name):
        for t in self.tables:
            t.write(os.path.join(out, f"{name}-{t.name}.csv"))
        with open(os.path.join(out, name + ".sql"), "w") as f:
            f.write(SQL_SETTINGS + "".join(t.script(name) for t in self.tables)
                    + "ANALYZE;\n" + SQL_QUERY_TIMER + self.query)


def board_game():
    """Answers the program of the decided games of noughts and crosses: positions are the
    nine cells and the player to move, `all_states` their product, moves a successor relation
    of 20 arguments from the positions nobody has won, `reachable_state` its closure from the
    empty board, wins found through eight line predicates of 12 arguments, draws through a
    negated `won` and nine comparisons."""
    cells = "ABCDEFGHI"
    pos = ", ".join(cells)
    out = ["cell(x).\ncell(o).\ncell(b).\nplayer(x).\nplayer(o).\nnext(x, o).\nnext(o, x).\n",
           "mark(x).\nmark(o).\n",
           f"all_states({pos}, P) :- " + " & ".join(f"cell({c})" for c in cells)
           + " & player(P).\n"]
    lines = [(0, 1, 2), (3, 4, 5), (6, 7, 8), (0, 3, 6), (1, 4, 7), (2, 5, 8), (0, 4, 8),
             (2, 4, 6)]
    for k, (a, b, c) in enumerate(lines, 1):
        out.append(f"line{k}({pos}, P, W, l{k}) :- all_states({pos}, P) & mark(W) & "
                   f"=({cells[a]}, W) & =({cells[b]}, W) & =({cells[c]}, W).\n")
        out.append(f"winner({pos}, P, W) :- line{k}({pos}, P, W, L).\n")
    out.append(f"won({pos}, P) :- winner({pos}, P, W).\n")
    for k in range(9):
        before = ", ".join(cells[i] if i != k else "b" for i in range(9))
        after = ", ".join(cells[i] if i != k else "P" for i in range(9))
        out.append(f"valid_move({before}, P, {after}, Q) :- all_states({before}, P) & "
                   f"!won({before}, P) & next(P, Q).\n")
    nxt = ", ".join(c + "2" for c in cells)
    out.append("reachable_state(" + ", ".join("b" * 9) + ", x).\n")
    out.append(f"reachable_state({nxt}, Q) :- reachable_state({pos}, P) & "
               f"valid_move({pos}, P, {nxt}, Q).\n")
    out.append(f"draw({pos}, P) :- reachable_state({pos}, P) & !won({pos}, P) & "
               + " & ".join(f"<>({c}, b)" for c in cells) + ".\n")
    out.append(f"decided({pos}, P, W) :- reachable_state({pos}, P) & winner({pos}, P, W).\n")
    out.append(f"decided({pos}, P, none) :- draw({pos}, P).\n")
    out.append(f"?- decided({pos}, P, W).\n")
    return "".join(out)


def tc(edges, query, rules=TC_RULES):
    return facts("edge", edges) + rules + query + "\n"


def workloads():
    """Yields (name, program text, SqlScript or None)."""
    for n in (200, 1000, 2000):
        e = chain_edges(n)
        yield (f"tc-chain-{n}", tc(e, "?- path(X, Y)."),
               SqlScript([SqlTable("edge", ["a", "b"], e)], TC_SQL + "SELECT a, b FROM path;\n"))
    for n in (1000, 5000):
        e = random_edges(n, 2 * n, SEED + n)
        yield (f"tc-random-{n}", tc(e, "?- path(X, Y)."),
               SqlScript([SqlTable("edge", ["a", "b"], e)], TC_SQL + "SELECT a, b FROM path;\n"))
        yield (f"tc-bound-{n}", tc(e, "?- path(n0, Y)."),
               SqlScript([SqlTable("edge", ["a", "b"], e)],
                     "WITH RECURSIVE reach(b) AS (SELECT b FROM edge WHERE a = 'n0' UNION "
                     "SELECT edge.b FROM reach JOIN edge ON reach.b = edge.a) "
                     "SELECT b FROM reach;\n"))
        # A bound query from a start node with a large reach, left-linear and right-linear.
        start = wide_start(e, n)
        for form, rules in (("left", TC_RULES), ("right", TC_RIGHT_RULES)):
            yield (f"tc-bound-{form}-{n}", tc(e, f"?- path({start}, Y).", rules),
                   SqlScript([SqlTable("edge", ["a", "b"], e)], seeded_reach_sql(start)))
    # Same generation over a complete binary tree of depth 10 (2047 nodes).
    par = [(f"v{c}", f"v{(c - 1) // 2}") for c in range(1, 2047)]
    sg = ("sg(X, Y) :- par(X, P) & par(Y, P).\n"
          "sg(X, Y) :- par(X, XP) & sg(XP, YP) & par(Y, YP).\n?- sg(X, Y).\n")
    sg_sql = SqlScript([SqlTable("par", ["c", "p"], par)],
                       "WITH RECURSIVE sg(x, y) AS (SELECT a.c, b.c FROM par a "
                       "JOIN par b ON a.p = b.p UNION SELECT a.c, b.c FROM par a "
                       "JOIN sg ON a.p = sg.x JOIN par b ON b.p = sg.y) SELECT x, y FROM sg;\n")
    yield ("same-generation", facts("par", par) + sg, sg_sql)
    # The same program with the recursive body written product first: its two par literals
    # share no variable, so only the join order chosen by the translation avoids their product.
    sg_product_first = ("sg(X, Y) :- par(X, P) & par(Y, P).\n"
                        "sg(X, Y) :- par(X, XP) & par(Y, YP) & sg(XP, YP).\n?- sg(X, Y).\n")
    yield ("same-generation-productfirst", facts("par", par) + sg_product_first, sg_sql)
    for n in (8, 12, 16, 20, 30, 40, 60, 80):
        e = reaching_edges(n)
        NOTES[f"prob-path-{n}"] = derivations_note(e)
        yield (f"prob-path-{n}", facts("edge", e, 0.5) + TC_RULES + "?- path(n0, Y).\n", None)
    # Reachability over the complete graph of N nodes, every edge of probability 0.5.
    for n in (5, 6, 7):
        e = [(f"n{a}", f"n{b}") for a in range(n) for b in range(n) if a != b]
        NOTES[f"complete-{n}"] = derivations_note(e)
        yield (f"complete-{n}", facts("e", e, 0.5)
               + "p(X, Y) :- e(X, Y).\np(X, Y) :- e(X, Z) & p(Z, Y).\n?- p(n0, Y).\n", None)
    # A partial negation whose key side holds one sure tuple per key (2000 answers of 0.25).
    keyed = ("".join(f"0.5 a(1, y{i}).\n" for i in range(2000))
             + "".join(f"b(y{i}).\n" for i in range(2000))
             + "0.5 c(1).\np(X, Y) :- a(X, Y) & b(Y) & !c(X).\n?- p(X, Y).\n")
    yield ("sure-keys", keyed, None)
    # Left-linear closure over a chain through a rule that only renames a relation of the
    # same recursive stratum: its expression is that relation's delta.
    e = chain_edges(2000)
    yield ("rename-chain", facts("e", e) + "t(X, Y) :- s(X, Y).\ns(X, Y) :- e(X, Y).\n"
           "s(X, Y) :- t(X, Z) & e(Z, Y).\n?- t(n0, Y).\n", None)
    # 100000 copies of one fact, merged into one tuple whose event is their OR.
    yield ("many-duplicates", "0.5 p(a).\n" * 100000 + "?- p(a).\n", None)
    rng = random.Random(SEED)
    rows = [(f"k{i}", f"v{rng.randrange(1000000)}") for i in range(1000000)]
    yield ("facts-1m", facts("f", rows) + "?- f(k777, Y).\n",
           SqlScript([SqlTable("f", ["a", "b"], rows)], "SELECT b FROM f WHERE a = 'k777';\n"))
    n = 100000
    perm = [list(range(n)) for _ in range(3)]
    for p in perm:
        rng.shuffle(p)
    r = [(f"a{i}", f"b{perm[0][i]}") for i in range(n)]
    s = [(f"b{i}", f"c{perm[1][i]}") for i in range(n)]
    t = [(f"c{i}", f"d{perm[2][i]}") for i in range(n)]
    yield ("join3", facts("r", r) + facts("s", s) + facts("t", t)
           + "q(A, D) :- r(A, B) & s(B, C) & t(C, D).\n?- q(A, D).\n",
           SqlScript([SqlTable("r", ["a", "b"], r), SqlTable("s", ["b", "c"], s),
                      SqlTable("t", ["c", "d"], t)],
                     "SELECT r.a, t.d FROM r JOIN s ON r.b = s.b JOIN t ON s.c = t.c;\n"))
    # The decided games of noughts and crosses: wide predicates, a recursion over moves that
    # negates a predicate below it.
    yield ("board-game", board_game(), None)
    # A chain whose closure negates a predicate below it at every step.
    for n in (200, 400, 800, 1600):
        yield (f"negated-chain-{n}", facts("e", chain_edges(n + 1)) + "bad(zz).\nr(n0).\n"
               "blocked(X) :- bad(X).\nr(Y) :- r(X) & e(X, Y) & !blocked(X).\n?- r(X).\n", None)
    # A points-to analysis of sure facts only, one large recursive stratum (Tarvolen alone:
    # SQLite's recursive query cannot define isPtr, memory and exposed together).
    for n in (20000, 42000):
        rows = points_to_facts(n, SEED + n)
        NOTES[f"points-to-{n}"] = f"{sum(len(r) for r in rows.values())} facts"
        yield (f"points-to-{n}", "".join(facts(r, v) for r, v in rows.items())
               + POINTS_TO_RULES + "?- isReachable(V, O).\n", None)
    # One rule of 100000 literals over a relation of one fact.
    yield ("long-body", "0.5 e(a).\nr(X) :- " + " & ".join(["e(X)"] * 100000) + ".\n?- r(X).\n",
           None)


# The rules of an inclusion-based points-to analysis over the facts of `points_to_facts`:
# variables point to the objects allocated for them and to what flows, loads and external
# returns hand them; stores fill the objects' memory; objects escape through escaping pointers
# and globals. One recursive stratum (isPtr, memory, exposed) with its closure isReachable,
# and two negations of derived predicates of lower strata.
POINTS_TO_RULES = """heapObj(O) :- heapAlloc(V, O).
stackObj(O) :- stackAlloc(V, O).
globalObj(O) :- global(O).
isPtr(V, O) :- heapAlloc(V, O).
isPtr(V, O) :- stackAlloc(V, O).
isPtr(D, O) :- directFlow(D, S) & isPtr(S, O).
isPtr(D, O) :- load(D, A) & isPtr(A, O1) & memory(O1, O).
memory(O1, O2) :- store(S, A) & isPtr(S, O2) & isPtr(A, O1).
exposed(O) :- global(O).
exposed(O) :- escapePtr(V) & isPtr(V, O).
exposed(O2) :- exposed(O1) & memory(O1, O2).
isPtr(V, O) :- extReturn(V) & exposed(O).
isReachable(V, O) :- isPtr(V, O).
isReachable(V, O) :- memory(O1, O) & isReachable(V, O1).
derefVar(A) :- load(D, A).
derefVar(A) :- store(S, A).
heapEscape(O) :- exposed(O) & !stackObj(O).
stackEscape(O) :- exposed(O) & stackObj(O).
escapingVar(V) :- isReachable(V, O) & heapEscape(O).
danglingVar(V) :- isPtr(V, O) & stackEscape(O).
stackWrite(A, O) :- derefVar(A) & isPtr(A, O) & !heapObj(O).
globalPtr(V, O) :- isPtr(V, O) & globalObj(O).
aliased(O) :- memory(O1, O).
sharedObj(O) :- isPtr(V, O) & aliased(O) & exposed(O).
unusedVar(V) :- directFlow(V, S) & !derefVar(V).
"""


def points_to_facts(n, seed):
    """Answers the facts of a random C program of n variables, as lists of rows per relation:
    functions of 40 variables, a tenth of them allocating a heap or stack object, with flows
    (0.8 per variable inside the function, 0.1 to any variable), loads and stores (0.06 each)
    inside the function, external returns and escaping pointers (one function in 20), and one
    global object per 2000 variables reached through a flow."""
    rng = random.Random(seed)
    size = 40
    rows = {r: [] for r in ("directFlow", "load", "store", "heapAlloc", "stackAlloc", "global",
                            "extReturn", "escapePtr")}
    obj = 0
    for m in range(n // size):
        base = m * size
        for i in range(size):
            r = rng.random()
            if r < 0.08:
                rows["heapAlloc"].append((f"v{base + i}", f"h{obj}"))
                obj += 1
            elif r < 0.12:
                rows["stackAlloc"].append((f"v{base + i}", f"s{obj}"))
                obj += 1
        for i in range(size):
            if rng.random() < 0.8:
                rows["directFlow"].append((f"v{base + i}", f"v{base + rng.randrange(size)}"))
            if rng.random() < 0.06:
                rows["load"].append((f"v{base + i}", f"v{base + rng.randrange(size)}"))
            if rng.random() < 0.06:
                rows["store"].append((f"v{base + i}", f"v{base + rng.randrange(size)}"))
            if rng.random() < 0.1:
                rows["directFlow"].append((f"v{base + i}", f"v{rng.randrange(n)}"))
        if rng.random() < 0.05:
            rows["extReturn"].append((f"v{base + rng.randrange(size)}",))
        if rng.random() < 0.05:
            rows["escapePtr"].append((f"v{base + rng.randrange(size)}",))
    for g in range(max(1, n // 2000)):
        rows["global"].append((f"g{g}",))
        rows["directFlow"].append((f"v{rng.randrange(n)}", f"gv{g}"))
        rows["heapAlloc"].append((f"gv{g}", f"g{g}"))
    return rows


# A line about a workload that the runner prints beside its rows (NAME.note).
NOTES = {}


def worst_derivations(edges, source="n0"):
    """Answers the number of derivations of the answer of ?- path(source, Y) (or p) that has
    the most: its expanded event is one conjunction per path from source without a repeated
    node (a derivation that repeats one is cut at the cycle or absorbed by the shorter one),
    so this counts those paths for every end node and answers the largest count."""
    succ = {}
    for a, b in edges:
        succ.setdefault(a, []).append(b)
    counts = {}
    on_path = set()
    stack = [(source, iter(succ.get(source, [])))]
    while stack:
        node, successors = stack[-1]
        v = next(successors, None)
        if v is None:
            stack.pop()
            on_path.discard(node)
            continue
        if v in on_path:
            continue
        counts[v] = counts.get(v, 0) + 1
        if v != source:
            on_path.add(v)
            stack.append((v, iter(succ.get(v, []))))
    return max(counts.values(), default=0)


def derivations_note(edges):
    k = worst_derivations(edges)
    return f"worst answer {k} derivation{'' if k == 1 else 's'}"


def main():
    if len(sys.argv) < 2 or sys.argv[1].startswith("-"):
        sys.exit(__doc__.strip())
    out = sys.argv[1]
    wanted = set(sys.argv[2:])
    os.makedirs(out, exist_ok=True)
    for name, program, sql in workloads():
        if wanted and name not in wanted and name.rsplit("-", 1)[0] not in wanted:
            continue
        with open(os.path.join(out, name + ".dl"), "w") as f:
            f.write(f"(* benchmark workload {name} *)\n" + program)
        if sql is not None:
            sql.write(out, name)
        if name in NOTES:
            with open(os.path.join(out, name + ".note"), "w") as f:
                f.write(NOTES[name] + "\n")


if __name__ == "__main__":
    main()
