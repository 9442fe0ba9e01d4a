#!/usr/bin/env python3
"""Writes the benchmark workloads as Tarvolen programs and, for the deterministic ones, as
SQLite scripts over the same data, which they load from CSV files written beside them.
Usage: gen.py OUTDIR [WORKLOAD ...]"""

import csv
import math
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


def board_game(k):
    """Answers the decided games of a row of k cells: two players put x and o in turn on an
    empty cell (e), three equal marks side by side win. Positions have k + 1 arguments (the
    cells and the player to move), `all_states` is the product of k cells and a player,
    `move` puts the mark, and `succ`, the successor relation of 2k + 2 arguments, moves only
    from positions that are not `finished` (a negation inside the recursion that finds the
    reachable positions). `result` searches backwards from the won positions over `succ`,
    and the query's rules negate it with constants: a position where o moves and x can still
    win but o cannot."""
    c = [f"C{i}" for i in range(1, k + 1)]
    d = [f"D{i}" for i in range(1, k + 1)]
    s, t = ", ".join(c), ", ".join(d)
    out = ["mark(x).\nmark(o).\ncell(e).\ncell(x).\ncell(o).\nturn(x, o).\nturn(o, x).\n",
           "reachable(" + ", ".join(["e"] * k) + ", x).\n",
           f"all_states({s}, P) :- " + " & ".join(f"cell({v})" for v in c) + " & mark(P).\n"]
    for w in range(k - 2):
        out.append(f"window{w + 1}({s}, {c[w]}, {c[w + 1]}, {c[w + 2]}) :- "
                   f"all_states({s}, P).\n")
        out.append(f"has_won({s}, W) :- window{w + 1}({s}, W, W, W).\n")
    out.append(f"won({s}) :- has_won({s}, x).\nwon({s}) :- has_won({s}, o).\n")
    out.append(f"draw({s}) :- all_states({s}, P) & !won({s}) & "
               + " & ".join(f"<>({v}, e)" for v in c) + ".\n")
    out.append(f"finished({s}) :- won({s}).\nfinished({s}) :- draw({s}).\n")
    for i in range(k):
        before = ", ".join("e" if j == i else c[j] for j in range(k))
        after = ", ".join("P" if j == i else c[j] for j in range(k))
        out.append(f"move({before}, P, {after}) :- reachable({before}, P).\n")
    out.append(f"succ({s}, P, {t}, Q) :- reachable({s}, P) & turn(P, Q) & "
               f"move({s}, P, {t}) & !finished({s}).\n")
    out.append(f"reachable({t}, Q) :- succ({s}, P, {t}, Q).\n")
    for m in ("x", "o"):
        out.append(f"result({s}, P, {m}) :- reachable({s}, P) & has_won({s}, {m}).\n")
    out.append(f"result({s}, P, R) :- succ({s}, P, {t}, Q) & result({t}, Q, R).\n")
    for p, q in (("o", "x"), ("x", "o")):
        out.append(f"decided({s}, {p}, {q}) :- result({s}, {p}, {q}) & !won({s}) & "
                   f"!result({s}, {p}, {p}).\n")
    out.append(f"?- decided({s}, P, R).\n")
    return "".join(out)


def existential(n, weight=None):
    """Answers `q(X) :- a(X) & b(Y) & c(Z, W) & d(V).` over n facts in each relation (of
    weight `weight`, none: sure), `?- q(X).`: every a when some b, c and d exist."""
    out = [facts("a", [(f"a{i}",) for i in range(n)], weight),
           facts("b", [(f"b{i}",) for i in range(n)], weight),
           facts("c", [(f"c{i}", f"c{(7 * i + 1) % n}") for i in range(n)], weight),
           facts("d", [(f"d{i}",) for i in range(n)], weight)]
    return "".join(out) + "q(X) :- a(X) & b(Y) & c(Z, W) & d(V).\n?- q(X).\n"


def existential_wide(literals, n):
    """Answers `q(X) :- a(X) & e1(...) & ... & eL(...).`, L existential literals beside
    a(X), of arity 2 and 1 in turn, each relation (and a) of n sure facts."""
    out = [facts("a", [(f"a{i}",) for i in range(n)])]
    body = []
    for k in range(1, literals + 1):
        if k % 2:
            out.append(facts(f"e{k}", [(f"u{i}", f"u{(13 * i + k) % n}") for i in range(n)]))
            body.append(f"e{k}(Y{k}, Z{k})")
        else:
            out.append(facts(f"e{k}", [(f"u{i}",) for i in range(n)]))
            body.append(f"e{k}(Y{k})")
    return "".join(out) + "q(X) :- a(X) & " + " & ".join(body) + ".\n?- q(X).\n"


def existential_groups(n):
    """Answers two rules whose existential literals share a variable among themselves,
    `q(X) :- a(X) & b(Y) & c(Y).` and `r(X) :- a(X) & e(Y, Z) & e(Z, W).`, over n sure facts
    in each relation (b and c share every value, e is a chain), `?- q(X).` and `?- r(X).`."""
    out = [facts("a", [(f"a{i}",) for i in range(n)]),
           facts("b", [(f"v{i}",) for i in range(n)]),
           facts("c", [(f"v{(7 * i + 3) % n}",) for i in range(n)]),
           facts("e", [(f"v{i}", f"v{i + 1}") for i in range(n)])]
    return ("".join(out) + "q(X) :- a(X) & b(Y) & c(Y).\nr(X) :- a(X) & e(Y, Z) & e(Z, W).\n"
            "?- q(X).\n?- r(X).\n")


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
    # The far corner of a directed G x G grid, edges right and down of probability 0.9: every
    # path through a node shares the event of that node's path tuple.
    for g in (6, 7, 8):
        e = [(f"v{i}{j}", f"v{i}{j + 1}") for i in range(g) for j in range(g - 1)]
        e += [(f"v{i}{j}", f"v{i + 1}{j}") for i in range(g - 1) for j in range(g)]
        NOTES[f"grid-{g}"] = f"corner {math.comb(2 * g - 2, g - 1)} derivations"
        yield (f"grid-{g}", facts("e", sorted(e), 0.9)
               + "path(X, Y) :- e(X, Y).\npath(X, Y) :- e(X, Z) & path(Z, Y).\n"
               + f"?- path(v00, v{g - 1}{g - 1}).\n", None)
    e = [(f"v{i}{j}", f"v{i}{j + 1}") for i in range(7) for j in range(6)]
    e += [(f"v{i}{j}", f"v{i + 1}{j}") for i in range(6) for j in range(7)]
    NOTES["grid-all-7"] = "corner 924 derivations"
    yield ("grid-all-7", facts("e", sorted(e), 0.9)
           + "path(X, Y) :- e(X, Y).\npath(X, Y) :- e(X, Z) & path(Z, Y).\n?- path(v00, Y).\n", None)
    # Sessions of many queries: each query's memory goes when the next one starts, and a query
    # evaluates only the rules it depends on.
    e = chain_edges(1500)
    yield ("session-free-4", tc(e, "?- path(X, Y).\n" * 3 + "?- path(X, Y)."), None)
    e = random_edges(600, 1200, SEED + 600)
    yield ("session-bound-100", tc(e, "".join(f"?- path(n{k}, Y).\n" for k in range(99)) + "?- path(n99, Y)."),
           None)
    small = "".join(f"f(m{i}, m{i + 1}).\n" for i in range(12))
    yield ("session-small-beside-large",
           tc(chain_edges(3000), "") + small
           + "near(X, Y) :- f(X, Y).\nnear(X, Y) :- near(X, Z) & f(Z, Y).\n?- near(X, Y).\n", None)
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
    # The decided games of a row of cells: wide predicates, a successor relation that negates
    # a predicate below it, a backward search negated with constants in the query's rules.
    for k in (5, 7, 9):
        yield (f"board-game-{k}", board_game(k), None)
    # Literals whose variables nothing else needs: four over 200 facts each, ten beside a(X)
    # over 1000 facts each, the four with every fact uncertain, and groups of them.
    yield ("exists-4", existential(200), None)
    yield ("exists-10", existential_wide(10, 1000), None)
    for n in (12, 16):
        yield (f"exists-prob-{n}", existential(n, 0.5), None)
    # Existential literals joined among themselves: a pair sharing a variable, a path of two.
    for n in (1000, 10000):
        yield (f"exists-group-{n}", existential_groups(n), None)
    # A chain whose closure negates a predicate below it at every step.
    for n in (200, 400, 800, 1600):
        yield (f"negated-chain-{n}", facts("e", chain_edges(n + 1)) + "bad(zz).\nr(n0).\n"
               "blocked(X) :- bad(X).\nr(Y) :- r(X) & e(X, Y) & !blocked(X).\n?- r(X).\n", None)
    # A points-to analysis of sure facts only, one large recursive stratum, two queries with
    # every argument free (Tarvolen alone: SQLite's recursive query cannot define isPtr,
    # memory, isReachable and formatObj together).
    for n in (5000, 20000, 42000):
        rows = points_to_facts(n, SEED + n)
        NOTES[f"points-to-{n}"] = f"{sum(len(r) for r in rows.values())} facts"
        yield (f"points-to-{n}", "".join(facts(r, v) for r, v in rows.items())
               + POINTS_TO_RULES, None)
    # A rule that projects a relation growing every step: r(Y,Y) over a 3000-edge chain.
    yield ("reproject-chain", facts("e", chain_edges(3001)) + "r(n0, n0).\n"
           "r(Y, Y) :- r(X, X) & e(X, Y).\n?- r(X, Y).\n", None)
    # One rule of 500 chained literals over a chain of 1000 edges: 501 answers.
    chain = " & ".join(f"e(X{i}, X{i + 1})" for i in range(500))
    yield ("long-chain-500", facts("e", chain_edges(1001)) + f"p(X0, X500) :- {chain}.\n"
           "?- p(X, Y).\n", None)
    # One rule of 100000 literals over a relation of one fact.
    yield ("long-body", "0.5 e(a).\nr(X) :- " + " & ".join(["e(X)"] * 100000) + ".\n?- r(X).\n",
           None)


# The rules of an inclusion-based points-to analysis over the facts of `points_to_facts`:
# variables point to the objects allocated for them, to the globals, to what flows and loads
# hand them, and an external call's result to everything its argument reaches (and to one
# object `extobj` of the outside world); stores fill the objects' memory. `ptrVar` marks the
# variables used as pointers (closed over flows both ways); `formatObj` the objects whose
# layout is fixed: reached from an escaping pointer, or read or written through a variable
# that is not a pointer. The queries ask which loads and stores move pointers through such
# objects, every argument free; the last literals of their rules, `formatObj(O)` and
# `ptrVar(D)`, wait with no bound argument beside `isPtr(A, O)`.
POINTS_TO_RULES = """ptrVar(V) :- stackAlloc(V, O).
ptrVar(V) :- heapAlloc(V, O).
ptrVar(A) :- load(D, A).
ptrVar(A) :- store(S, A).
ptrVar(V) :- directFlow(V, W) & ptrVar(W).
ptrVar(V) :- directFlow(W, V) & ptrVar(W).
isPtr(V, O) :- heapAlloc(V, O).
isPtr(V, O) :- stackAlloc(V, O).
isPtr(V, O) :- global(V, O).
isPtr(D, O) :- directFlow(S, D) & isPtr(S, O).
isPtr(D, O) :- load(D, A) & isPtr(A, P) & memory(P, O).
isPtr(V, O) :- extReturn(A, V) & isReachable(A, O).
isPtr(V, extobj) :- extReturn(A, V).
memory(P, O) :- store(S, A) & isPtr(S, O) & isPtr(A, P).
memory(extobj, extobj) :- extReturn(A, V).
isReachable(V, O) :- isPtr(V, O).
isReachable(V, O) :- memory(P, O) & isReachable(V, P).
formatObj(O) :- escapePtr(V) & isReachable(V, O).
formatObj(extobj) :- extReturn(A, V).
formatObj(O) :- fmtLoad(D, A) & isPtr(A, O).
formatObj(O) :- fmtStore(S, A) & isPtr(A, O).
formatObj(O) :- load(D, A) & isPtr(A, O) & !ptrVar(D).
formatObj(O) :- store(S, A) & isPtr(A, O) & !ptrVar(S).
fmtLoad(D, A) :- load(D, A) & isPtr(A, O) & formatObj(O) & ptrVar(D).
fmtStore(S, A) :- store(S, A) & isPtr(A, O) & formatObj(O) & ptrVar(S).
?- fmtLoad(D, A).
?- fmtStore(S, A).
"""


def points_to_facts(n, seed):
    """Answers the facts of a random C program of about n variables, as lists of rows per
    relation: functions of 30 variables with flows (0.55 per variable), loads (0.25) and
    stores (0.04) inside the function, escaping pointers (0.06), a few stack and heap
    allocations (0.006 and 0.001), a return variable per function that flows from one of its
    variables and into two variables of random functions, about two external calls per
    function, and global variables (0.023 per variable) each flowing into two random ones."""
    rng = random.Random(seed)
    size = 30
    functions = n // size
    rows = {r: [] for r in ("directFlow", "load", "store", "extReturn", "escapePtr",
                            "heapAlloc", "stackAlloc", "global")}

    def var(f, i):
        return f"v{f * size + i}"

    for f in range(functions):
        for i in range(size):
            v = var(f, i)
            if rng.random() < 0.55:
                rows["directFlow"].append((var(f, rng.randrange(size)), v))
            if rng.random() < 0.25:
                rows["load"].append((v, var(f, rng.randrange(size))))
            if rng.random() < 0.04:
                rows["store"].append((var(f, rng.randrange(size)), var(f, rng.randrange(size))))
            if rng.random() < 0.06:
                rows["escapePtr"].append((v,))
            r = rng.random()
            if r < 0.006:
                rows["stackAlloc"].append((v, f"s{f}_{i}"))
            elif r < 0.007:
                rows["heapAlloc"].append((v, f"h{f}_{i}"))
        rows["directFlow"].append((var(f, rng.randrange(size)), f"ret{f}"))
        for _ in range(2):
            rows["directFlow"].append((f"ret{rng.randrange(functions)}",
                                       var(f, rng.randrange(size))))
        for _ in range(2):
            if rng.random() < 0.9:
                rows["extReturn"].append((var(f, rng.randrange(size)),
                                          var(f, rng.randrange(size))))
    for g in range(int(n * 0.023)):
        rows["global"].append((f"gv{g}", f"g{g}"))
        for _ in range(2):
            rows["directFlow"].append((f"gv{g}", f"v{rng.randrange(functions * size)}"))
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
