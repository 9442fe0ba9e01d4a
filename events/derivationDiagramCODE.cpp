#include "events/derivationDiagramDEF.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "events/exactProbabilityDEF.h"
#include "foundation/globals.h"

// The probability of an expression on its shared derivations.
//
// A first walk, depth first, counts the conjunctions the expansion would have and orders the
// derived events below the expression, each after the events its conjunctions hold; it gives
// up at the first cycle (a derivation of an event through itself holds only as the least
// fixed point, which the expansion computes) and on derivations that branch too little to be
// worth more than the expansion. A second walk, breadth first, lists every derived event once
// with its conjunctions as lists of literals: a stored fact (a level of the diagram and its
// position there, or sure) or a derived event, each positive or negated. Every derived event
// is then compiled once, as the OR of its conjunctions, from the events below it up.
//
// The diagram is reduced and ordered: a node holds a level, the child for none of the level's
// events (`low`) and, for each event of the level whose child differs from it, that child,
// ascending by the event's position; equal functions are one node. Its probability sums, at
// every node, each listed event's probability times its child's, and what is left of the
// level (one minus the listed events' probabilities) times the low child's: the same
// polynomial in the facts' probabilities as the decomposition of the expansion, which
// branches in the same way on an event or a key group.

namespace {

// A literal of the graph: bit 0 set when negated, bit 1 set for a derived event, the index
// of the fact or of the derived event above.
using Literal = uint32_t;
constexpr Literal negatedBit = 1;
constexpr Literal derivedBit = 2;

// Counts of derivations saturate here.
constexpr uint64_t manyDerivations = uint64_t{1} << 62;
// Every apply goes one level down, so the native stack holds one frame per level at most.
constexpr std::size_t levelLimit = 20000;

uint64_t addCounts(uint64_t a, uint64_t b) {
  return a >= manyDerivations - b ? manyDerivations : a + b;
}

uint64_t multiplyCounts(uint64_t a, uint64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > manyDerivations / b ? manyDerivations : a * b;
}

// Numbers pointers from 0 in order of first sight: open addressing, no allocation per entry.
class PointerIndex {
 public:
  static constexpr uint32_t none = UINT32_MAX;

  PointerIndex() : slots(64) {}

  // Answers the number of `p`, or `none`.
  uint32_t find(const void* p) const {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t at = hash(p) & mask;; at = (at + 1) & mask) {
      if (slots[at].key == p) return slots[at].value;
      if (slots[at].key == nullptr) return none;
    }
  }

  // Answers the number of `p`, giving it the next number when it has none; `made` tells.
  uint32_t insert(const void* p, bool& made) {
    const std::size_t mask = slots.size() - 1;
    std::size_t at = hash(p) & mask;
    for (; slots[at].key != nullptr; at = (at + 1) & mask) {
      if (slots[at].key == p) {
        made = false;
        return slots[at].value;
      }
    }
    made = true;
    slots[at] = Slot{p, count};
    if (++count * 2 > slots.size()) grow();
    return count - 1;
  }

 private:
  struct Slot {
    const void* key = nullptr;
    uint32_t value = 0;
  };
  std::vector<Slot> slots;
  uint32_t count = 0;

  static std::size_t hash(const void* p) {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(p) * 0x9e3779b97f4a7c15ull) >> 17);
  }

  void grow() {
    std::vector<Slot> old(slots.size() * 2);
    old.swap(slots);
    const std::size_t mask = slots.size() - 1;
    for (const Slot& s : old) {
      if (s.key == nullptr) continue;
      std::size_t at = hash(s.key) & mask;
      while (slots[at].key != nullptr) at = (at + 1) & mask;
      slots[at] = s;
    }
  }
};

ConjunctionList* conjunctionsOf(EventExpressionPrototype* x) {
  return x == nullptr ? nullptr : static_cast<EventExpression*>(x)->conjunctions;
}

// The derived events below an expression, each after the events its conjunctions hold, and
// the number of conjunctions the expansion would have (every derivation counted once,
// saturated), found depth first without building anything else.
class DerivationCount {
 public:
  // The derived events, every one after those below it; complete only when `acyclic`.
  std::vector<BasicEvent*> order;
  // False when an event occurs below itself, or the walk passed its budget (then nothing
  // else counts).
  bool acyclic = true;
  bool withinBudget = true;
  // True when the walk gave up on derivations that branch too little to expand to many
  // conjunctions: it met `fewBranches` derived events plus `branchingShare` for every one
  // with more than one conjunction. Nothing else counts then.
  bool branchesLittle = false;
  uint64_t rootDerivations = 0;

  DerivationCount(EventExpression* expression, std::size_t budget) {
    struct Visit {
      BasicEvent* event;
      uint32_t number;
      // The conjunction and the literal being counted: negated ones first, then positive.
      int32_t conjunction;
      int32_t literal;
      uint64_t sum;
      uint64_t product;
    };
    std::vector<Visit> path;
    // The count of every derived event, or `onPath` while it is counted.
    std::vector<uint64_t> count;
    std::size_t steps = 0;
    ConjunctionList* top = expression->conjunctions;
    if (top->count() > 1) ++branching;
    path.push_back(Visit{nullptr, 0, 0, 0, 0, 1});
    uint64_t below = 0;
    bool returned = false;
    while (!path.empty()) {
      Visit& at = path.back();
      ConjunctionList* list = at.event == nullptr ? top : conjunctionsOf(at.event->expression);
      if (returned) {
        returned = false;
        at.product = multiplyCounts(at.product, below);
        ++at.literal;
      }
      if (++steps > budget) {
        withinBudget = false;
        return;
      }
      BasicEvent* next = nullptr;
      bool negated = false;
      while (list != nullptr && at.conjunction < list->count()) {
        EventSet* k = list->at(at.conjunction);
        const int32_t negatives = k == nullptr || k->negative == nullptr ? 0 : k->negative->count();
        const int32_t positives = k == nullptr || k->positive == nullptr ? 0 : k->positive->count();
        if (k == nullptr || at.literal >= negatives + positives) {
          if (k != nullptr) at.sum = addCounts(at.sum, at.product);
          ++at.conjunction;
          at.literal = 0;
          at.product = 1;
          continue;
        }
        negated = at.literal < negatives;
        BasicEvent* e = negated ? k->negative->at(at.literal) : k->positive->at(at.literal - negatives);
        if (e->expression == nullptr) {
          ++at.literal;
          continue;
        }
        bool made = false;
        const uint32_t n = numbers.insert(e, made);
        if (made) {
          ConjunctionList* derivations = conjunctionsOf(e->expression);
          if (derivations != nullptr && derivations->count() > 1) ++branching;
          if (count.size() >= fewBranches + branchingShare * branching) {
            branchesLittle = true;
            return;
          }
          count.push_back(onPath);
          next = e;
          break;
        }
        if (count[n] == onPath) {
          acyclic = false;
          return;
        }
        // The negation of an impossible event is true.
        at.product = multiplyCounts(at.product, negated ? std::max<uint64_t>(count[n], 1) : count[n]);
        ++at.literal;
      }
      if (next != nullptr) {
        path.push_back(Visit{next, static_cast<uint32_t>(count.size() - 1), 0, 0, 0, 1});
        negatedBelow.push_back(negated);
        continue;
      }
      const Visit done = at;
      path.pop_back();
      if (done.event == nullptr) {
        rootDerivations = done.sum;
        break;
      }
      count[done.number] = done.sum;
      order.push_back(done.event);
      below = negatedBelow.back() ? std::max<uint64_t>(done.sum, 1) : done.sum;
      negatedBelow.pop_back();
      returned = true;
    }
  }

 private:
  static constexpr uint64_t onPath = ~uint64_t{0};
  static constexpr std::size_t fewBranches = 8;
  static constexpr std::size_t branchingShare = 4;
  PointerIndex numbers;
  std::size_t branching = 0;
  // Whether the literal that led to each event on the path is negated.
  std::vector<char> negatedBelow;
};

// The derived events below an expression and their conjunctions, as the walk found them.
class DerivationGraph {
 public:
  struct Fact {
    // The level of the diagram and the position of the fact among the level's events.
    uint32_t level = 0;
    uint32_t member = 0;
    bool sure = false;
  };

  std::vector<Fact> facts;
  // The probabilities of the events of each level, in position order.
  std::vector<std::vector<double>> levels;
  // The derived events, in the order the walk met them; the conjunctions of event v are
  // the conjunctions firstConjunction[v] to firstConjunction[v + 1] - 1.
  std::vector<BasicEvent*> events;
  std::vector<uint32_t> firstConjunction;
  // The literals of conjunction k are literals[literalStart[k]] to
  // literals[literalStart[k + 1] - 1]. The expression's own conjunctions come first.
  std::vector<uint32_t> literalStart;
  std::vector<Literal> literals;
  uint32_t rootConjunctions = 0;

  // Walks the derivations below `expression` breadth first, so that the levels follow the
  // distance of the facts from the expression; answers false when it meets more than
  // `levelLimit` levels.
  bool walk(EventExpression* expression) {
    addConjunctions(expression);
    rootConjunctions = static_cast<uint32_t>(literalStart.size());
    for (std::size_t v = 0; v < events.size(); ++v) {
      firstConjunction.push_back(static_cast<uint32_t>(literalStart.size()));
      addConjunctions(static_cast<EventExpression*>(events[v]->expression));
    }
    firstConjunction.push_back(static_cast<uint32_t>(literalStart.size()));
    literalStart.push_back(static_cast<uint32_t>(literals.size()));
    return levels.size() <= levelLimit;
  }

  // Answers the number of derived event `e`, which the walk met.
  uint32_t numberOf(const BasicEvent* e) const { return eventIndex.find(e); }

  uint32_t conjunctionsBegin(uint32_t v) const { return firstConjunction[v]; }
  uint32_t conjunctionsEnd(uint32_t v) const { return firstConjunction[v + 1]; }
  const Literal* literalsBegin(uint32_t k) const { return literals.data() + literalStart[k]; }
  const Literal* literalsEnd(uint32_t k) const { return literals.data() + literalStart[k + 1]; }

 private:
  PointerIndex eventIndex;
  PointerIndex factIndex;
  KeyGroups groups;
  // The level of each key group; -1 before its first event is met.
  std::vector<int32_t> levelOfGroup;

  void addConjunctions(EventExpression* x) {
    if (x == nullptr || x->conjunctions == nullptr) return;
    for (EventSet* k : *x->conjunctions) {
      if (k == nullptr) continue;
      literalStart.push_back(static_cast<uint32_t>(literals.size()));
      for (AtomicEventSet* set : {k->negative, k->positive}) {
        if (set == nullptr) continue;
        const bool negated = set == k->negative;
        for (BasicEvent* e : *set) literals.push_back(literalOf(e, negated));
      }
    }
  }

  Literal literalOf(BasicEvent* e, bool negated) {
    const Literal sign = negated ? negatedBit : 0;
    bool made = false;
    if (e->expression != nullptr) {
      const uint32_t n = eventIndex.insert(e, made);
      if (made) events.push_back(e);
      return (n << 2) | derivedBit | sign;
    }
    const uint32_t n = factIndex.insert(e, made);
    if (made) facts.push_back(factOf(e));
    return (n << 2) | sign;
  }

  Fact factOf(BasicEvent* e) {
    Fact f;
    if (e->isSure()) {
      f.sure = true;
      return f;
    }
    const int32_t group = groups.groupOf(e);
    int32_t level = -1;
    if (group >= 0) {
      if (static_cast<std::size_t>(group) >= levelOfGroup.size()) {
        levelOfGroup.resize(static_cast<std::size_t>(group) + 1, -1);
      }
      level = levelOfGroup[static_cast<std::size_t>(group)];
    }
    if (level < 0) {
      level = static_cast<int32_t>(levels.size());
      levels.emplace_back();
      if (group >= 0) levelOfGroup[static_cast<std::size_t>(group)] = level;
    }
    std::vector<double>& members = levels[static_cast<std::size_t>(level)];
    f.level = static_cast<uint32_t>(level);
    f.member = static_cast<uint32_t>(members.size());
    members.push_back(e->probability);
    return f;
  }
};

// A reduced, ordered decision diagram over the levels of a graph (see above). Nodes 0 and 1
// are false and true; every other node's children were made before it.
class Diagram {
 public:
  static constexpr uint32_t falseNode = 0;
  static constexpr uint32_t trueNode = 1;

  Diagram(const std::vector<std::vector<double>>& levels, std::size_t budget)
      : levels(levels), budget(budget) {
    nodes.push_back(Node{terminalLevel, 0, 0, 0});
    nodes.push_back(Node{terminalLevel, 1, 0, 0});
    slots.assign(1024, 0);
    cache.assign(cacheStart, CacheEntry{});
  }

  // Answers true once the diagram has grown past its budget; every result is void then.
  bool exhausted() const { return overBudget; }

  // Answers the event at `member` of `level`, or its negation.
  uint32_t event(uint32_t level, uint32_t member, bool negated) {
    const std::size_t base = scratch.size();
    scratch.push_back(Edge{member, negated ? falseNode : trueNode});
    return makeNode(level, negated ? trueNode : falseNode, base);
  }

  uint32_t andOf(uint32_t a, uint32_t b) { return apply(false, a, b); }
  uint32_t orOf(uint32_t a, uint32_t b) { return apply(true, a, b); }

  uint32_t negate(uint32_t a) {
    if (a <= trueNode) return a ^ 1u;
    if (negation.size() < nodes.size()) negation.resize(nodes.size() * 2, noNode);
    if (negation[a] != noNode) return negation[a];
    const Node n = nodes[a];
    const std::size_t base = scratch.size();
    for (uint32_t i = 0; i < n.count; ++i) {
      const Edge e = edges[n.first + i];
      const uint32_t child = negate(e.child);
      scratch.push_back(Edge{e.member, child});
    }
    const uint32_t low = negate(n.low);
    const uint32_t result = makeNode(n.level, low, base);
    if (negation.size() < nodes.size()) negation.resize(nodes.size() * 2, noNode);
    negation[a] = result;
    negation[result] = a;
    return result;
  }

  // Answers the probability of `root`.
  double probability(uint32_t root) {
    std::vector<char> needed(root + 1, 0);
    needed[root] = 1;
    for (uint32_t v = root; v > trueNode; --v) {
      if (needed[v] == 0) continue;
      const Node& n = nodes[v];
      needed[n.low] = 1;
      for (uint32_t i = 0; i < n.count; ++i) needed[edges[n.first + i].child] = 1;
    }
    std::vector<double> value(root + 1, 0.0);
    if (root >= trueNode) value[trueNode] = 1.0;
    for (uint32_t v = 2; v <= root; ++v) {
      if (needed[v] == 0) continue;
      const Node& n = nodes[v];
      const std::vector<double>& p = levels[n.level];
      double result = 0.0;
      double sum = 0.0;
      for (uint32_t i = 0; i < n.count; ++i) {
        const Edge& e = edges[n.first + i];
        sum += p[e.member];
        result += p[e.member] * value[e.child];
      }
      value[v] = result + noneOfGroup(sum, n.count) * value[n.low];
    }
    return value[root];
  }

 private:
  struct Node {
    uint32_t level;
    uint32_t low;
    // The listed events: edges[first] to edges[first + count - 1].
    uint32_t first;
    uint32_t count;
  };
  struct Edge {
    uint32_t member;
    uint32_t child;
  };
  struct CacheEntry {
    uint32_t a = 0;
    uint32_t b = 0;
    uint32_t result = 0;
    uint32_t operation = UINT32_MAX;
  };
  static constexpr uint32_t terminalLevel = UINT32_MAX;
  static constexpr uint32_t noNode = UINT32_MAX;
  static constexpr std::size_t cacheStart = std::size_t{1} << 16;
  static constexpr std::size_t cacheLimit = std::size_t{1} << 22;

  const std::vector<std::vector<double>>& levels;
  std::size_t budget;
  bool overBudget = false;
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  // The unique table: node numbers by their content (open addressing, 0 for free).
  std::vector<uint32_t> slots;
  // The lossy memory of applied pairs.
  std::vector<CacheEntry> cache;
  std::vector<uint32_t> negation;
  // The children being gathered, one run per apply on the native stack.
  std::vector<Edge> scratch;

  static uint64_t hashNode(uint32_t level, uint32_t low, const Edge* e, std::size_t count) {
    uint64_t h = (uint64_t{level} << 32 | low) * 0x9e3779b97f4a7c15ull;
    for (std::size_t i = 0; i < count; ++i) {
      h ^= (uint64_t{e[i].member} << 32 | e[i].child) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    }
    return h ^ (h >> 31);
  }

  void insertSlot(uint32_t v) {
    const Node& n = nodes[v];
    const std::size_t mask = slots.size() - 1;
    std::size_t at = hashNode(n.level, n.low, edges.data() + n.first, n.count) & mask;
    while (slots[at] != 0) at = (at + 1) & mask;
    slots[at] = v;
  }

  // Answers the node of `level` with child `low` and the children gathered in scratch from
  // `base` on (ascending by member), which it takes off scratch.
  uint32_t makeNode(uint32_t level, uint32_t low, std::size_t base) {
    std::size_t kept = base;
    for (std::size_t i = base; i < scratch.size(); ++i) {
      if (scratch[i].child != low) scratch[kept++] = scratch[i];
    }
    scratch.resize(kept);
    const std::size_t count = kept - base;
    if (count == 0) return low;
    const Edge* children = scratch.data() + base;
    const std::size_t mask = slots.size() - 1;
    std::size_t at = hashNode(level, low, children, count) & mask;
    for (; slots[at] != 0; at = (at + 1) & mask) {
      const Node& n = nodes[slots[at]];
      if (n.level != level || n.low != low || n.count != count) continue;
      bool same = true;
      for (std::size_t i = 0; i < count && same; ++i) {
        same = edges[n.first + i].member == children[i].member &&
               edges[n.first + i].child == children[i].child;
      }
      if (same) {
        scratch.resize(base);
        return slots[at];
      }
    }
    const auto v = static_cast<uint32_t>(nodes.size());
    nodes.push_back(Node{level, low, static_cast<uint32_t>(edges.size()), static_cast<uint32_t>(count)});
    edges.insert(edges.end(), scratch.begin() + static_cast<std::ptrdiff_t>(base), scratch.end());
    scratch.resize(base);
    slots[at] = v;
    if (nodes.size() * 2 > slots.size()) {
      slots.assign(slots.size() * 2, 0);
      for (uint32_t u = 2; u < nodes.size(); ++u) insertSlot(u);
    }
    if (nodes.size() * 4 > cache.size() && cache.size() < cacheLimit) cache.assign(cache.size() * 2, CacheEntry{});
    if (nodes.size() > budget) overBudget = true;
    return v;
  }

  // Answers a OR b when `disjunction`, a AND b otherwise.
  uint32_t apply(bool disjunction, uint32_t a, uint32_t b) {
    if (disjunction) {
      if (a == trueNode || b == trueNode) return trueNode;
      if (a == falseNode) return b;
      if (b == falseNode || a == b) return a;
    } else {
      if (a == falseNode || b == falseNode) return falseNode;
      if (a == trueNode) return b;
      if (b == trueNode || a == b) return a;
    }
    if (overBudget) return falseNode;
    if (a > b) std::swap(a, b);
    const uint32_t operation = disjunction ? 1 : 0;
    const std::size_t at = static_cast<std::size_t>(
        ((uint64_t{a} * 0x9e3779b97f4a7c15ull) ^ (uint64_t{b} * 0xc2b2ae3d27d4eb4full) ^ operation) >> 20) &
        (cache.size() - 1);
    {
      const CacheEntry& c = cache[at];
      if (c.operation == operation && c.a == a && c.b == b) return c.result;
    }
    const Node na = nodes[a];
    const Node nb = nodes[b];
    const uint32_t top = std::min(na.level, nb.level);
    const uint32_t countA = na.level == top ? na.count : 0;
    const uint32_t countB = nb.level == top ? nb.count : 0;
    const uint32_t lowA = na.level == top ? na.low : a;
    const uint32_t lowB = nb.level == top ? nb.low : b;
    const std::size_t base = scratch.size();
    uint32_t i = 0;
    uint32_t j = 0;
    while (i < countA || j < countB) {
      const Edge ea = i < countA ? edges[na.first + i] : Edge{UINT32_MAX, 0};
      const Edge eb = j < countB ? edges[nb.first + j] : Edge{UINT32_MAX, 0};
      const uint32_t member = std::min(ea.member, eb.member);
      const uint32_t childA = ea.member == member ? ea.child : lowA;
      const uint32_t childB = eb.member == member ? eb.child : lowB;
      if (ea.member == member) ++i;
      if (eb.member == member) ++j;
      const uint32_t child = apply(disjunction, childA, childB);
      scratch.push_back(Edge{member, child});
    }
    const uint32_t low = apply(disjunction, lowA, lowB);
    const uint32_t result = makeNode(top, low, base);
    const std::size_t slot = static_cast<std::size_t>(
        ((uint64_t{a} * 0x9e3779b97f4a7c15ull) ^ (uint64_t{b} * 0xc2b2ae3d27d4eb4full) ^ operation) >> 20) &
        (cache.size() - 1);
    cache[slot] = CacheEntry{a, b, result, operation};
    return result;
  }
};

// Compiles the graph into `diagram`, every derived event after the events below it.
class Compiler {
 public:
  Compiler(const DerivationGraph& graph, Diagram& diagram)
      : graph(graph), diagram(diagram), value(graph.events.size(), Diagram::falseNode),
        factNode(graph.facts.size(), noNode) {}

  // Answers the node of the expression in `root`; false when the diagram passed its budget.
  bool run(const std::vector<uint32_t>& order, uint32_t& root) {
    for (uint32_t v : order) {
      uint32_t result = Diagram::falseNode;
      for (uint32_t k = graph.conjunctionsBegin(v); k < graph.conjunctionsEnd(v); ++k) {
        result = diagram.orOf(result, conjunction(k));
      }
      if (diagram.exhausted()) return false;
      value[v] = result;
    }
    uint32_t result = Diagram::falseNode;
    for (uint32_t k = 0; k < graph.rootConjunctions; ++k) result = diagram.orOf(result, conjunction(k));
    root = result;
    return !diagram.exhausted();
  }

 private:
  static constexpr uint32_t noNode = UINT32_MAX;
  const DerivationGraph& graph;
  Diagram& diagram;
  // The node of every derived event compiled, and of every fact used.
  std::vector<uint32_t> value;
  std::vector<uint32_t> factNode;

  uint32_t literal(Literal l) {
    const bool negated = (l & negatedBit) != 0;
    const uint32_t index = l >> 2;
    if ((l & derivedBit) != 0) return negated ? diagram.negate(value[index]) : value[index];
    const DerivationGraph::Fact& f = graph.facts[index];
    if (f.sure) return negated ? Diagram::falseNode : Diagram::trueNode;
    if (factNode[index] == noNode) factNode[index] = diagram.event(f.level, f.member, false);
    return negated ? diagram.negate(factNode[index]) : factNode[index];
  }

  uint32_t conjunction(uint32_t k) {
    uint32_t result = Diagram::trueNode;
    for (const Literal* l = graph.literalsBegin(k); l != graph.literalsEnd(k) && result != Diagram::falseNode;
         ++l) {
      result = diagram.andOf(result, literal(*l));
    }
    return result;
  }
};

}  // namespace

bool sharedDerivationProbability(EventExpression* expression, double& probability,
                                 const DiagramLimits& limits) {
  if (expression == nullptr || expression->conjunctions == nullptr || expression->size() == 0 ||
      expression->isSure()) {
    return false;
  }
  DerivationCount count(expression, limits.walkBudget);
  if (!count.withinBudget || !count.acyclic || count.branchesLittle ||
      count.rootDerivations <= limits.fewestDerivations) {
    return false;
  }
  DerivationGraph graph;
  if (!graph.walk(expression)) return false;
  std::vector<uint32_t> order;
  order.reserve(count.order.size());
  for (BasicEvent* e : count.order) order.push_back(graph.numberOf(e));
  // The compilation counts as the calculation; the expansion timer, when the caller runs
  // it, goes on afterwards.
  PROGRAM& p = program();
  const bool timing = p.timingFlag;
  const bool expanding = timing && p.expExpansionTimer.running;
  if (expanding) p.expExpansionTimer.stop();
  if (timing) p.sieveCalculationTimer.start();
  Diagram diagram(graph.levels, limits.nodeBudget);
  Compiler compiler(graph, diagram);
  uint32_t root = Diagram::falseNode;
  const bool compiled = compiler.run(order, root);
  if (compiled) probability = diagram.probability(root);
  if (timing) p.sieveCalculationTimer.stop();
  if (expanding) p.expExpansionTimer.start();
  return compiled;
}
