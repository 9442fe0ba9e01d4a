#include "events/sieveFormulaDEF.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "frontend/globals.h"

std::string fixedSix(double value) {
  char buffer[400];
  int n = std::snprintf(buffer, sizeof buffer, "%1.6f", value);
  if (n < 0) return std::string();
  if (static_cast<std::size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<std::size_t>(n));
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(text.data(), text.size(), "%1.6f", value);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

namespace {

// Answers true when the negated events `a` and `b` belong to one key group: they would
// exclude each other as positive events, so at most one of them is true.
bool sameGroup(const BasicEvent* a, const BasicEvent* b) { return eventsExclude(a, b); }

// Answers true when two events of `set` belong to one key group.
bool hasGroupedEvents(AtomicEventSet* set) {
  for (auto* a = set->head; a != nullptr; a = a->next) {
    for (auto* b = a->next; b != nullptr; b = b->next) {
      if (sameGroup(a->element, b->element)) return true;
    }
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Conjunction

double Conjunction::probabilityOf(EventSet* set) {
  double p = 1.0;
  for (auto* n = set->positive->head; n != nullptr; n = n->next) p = p * n->element->probability;
  std::vector<bool> done;
  int index = 0;
  for (auto* n = set->negative->head; n != nullptr; n = n->next, ++index) {
    if (static_cast<int>(done.size()) > index && done[static_cast<std::size_t>(index)]) continue;
    double sum = n->element->probability;
    int other = index + 1;
    for (auto* m = n->next; m != nullptr; m = m->next, ++other) {
      if (!sameGroup(n->element, m->element)) continue;
      sum = sum + m->element->probability;
      if (static_cast<int>(done.size()) <= other) done.resize(static_cast<std::size_t>(other) + 1, false);
      done[static_cast<std::size_t>(other)] = true;
    }
    p = p * (1.0 - sum);
  }
  return p;
}

void Conjunction::copyPart(EventSet* fresh) {
  static_cast<Conjunction*>(fresh)->probability = probability;
}

void Conjunction::unionPart(EventSet* added, AtomicEventSet* impliedNegations) {
  if (hasGroupedEvents(negative) || hasGroupedEvents(impliedNegations)) {
    computeProbability();
    return;
  }
  for (auto* n = impliedNegations->head; n != nullptr; n = n->next) {
    probability = probability / (1.0 - n->element->probability);
  }
  for (auto* n = added->positive->head; n != nullptr; n = n->next) {
    probability = n->element->probability * probability;
  }
  for (auto* n = added->negative->head; n != nullptr; n = n->next) {
    probability = (1.0 - n->element->probability) * probability;
  }
}

void SetOfConjunctions::display(std::ostream& out, int indentation) {
  std::string text;
  bool firstEntry = true;
  for (Node* n = head; n != nullptr; n = n->next) {
    if (!firstEntry) text += " OR\n";
    firstEntry = false;
    if (indentation > 0) text.append(static_cast<std::size_t>(indentation), ' ');
    if (n->element != nullptr) text += fixedSix(n->element->probability);
    text += '(';
    if (n->element != nullptr) n->element->displayTo(text);
    text += ')';
  }
  text += '\n';
  out << text;
}

// ---------------------------------------------------------------------------------------------
// The sieve formula
//
// The intersections of each order are enumerated depth first in lexicographic order of term
// positions, each derived from its prefix by one AND, exactly as the list of order k + 1 is
// derived from the list of order k; so every intersection's probability is computed with the
// same operations in the same order, and the sum is accumulated in the same order, while only
// one path of intersections is held at a time. Events are numbered locally; key groups are
// compared by small integers.

namespace {

struct Literal {
  BasicEvent* event;
  double probability;
  // Key group; -1 for an event that excludes nothing.
  int32_t group;
  bool sure;
};

// One intersection: literal indices in ascending event-number order.
struct State {
  std::vector<int32_t> positive;
  std::vector<int32_t> negative;
  double probability = 1.0;
};

class Sieve {
 public:
  Sieve(EventSetList* terms, int32_t depth) : depthLimit(depth) {
    for (auto* n = terms->conjunctions->head; n != nullptr; n = n->next) {
      EventSet* s = n->element;
      if (s == nullptr || !s->isPossible()) continue;
      State term;
      for (auto* e = s->positive->head; e != nullptr; e = e->next) term.positive.push_back(indexOf(e->element));
      for (auto* e = s->negative->head; e != nullptr; e = e->next) term.negative.push_back(indexOf(e->element));
      term.probability = freshProbability(term);
      termList.push_back(std::move(term));
    }
  }

  double run() {
    PROGRAM& p = program();
    OutputControl& out = p.eventOutput;
    const bool traceLists = out.test(12);
    const bool traceSum = out.test(5);
    const int32_t n = static_cast<int32_t>(termList.size());
    p.sieveCalculationTimer.start();
    bool plus = true;
    for (int32_t k = 1; k <= n; ++k) {
      if (k > 1) {
        p.sieveCalculationTimer.stop();
        p.sieveConstructionTimer.start();
      }
      if (traceLists) {
        out.beginOutput("mupfelList (");
        screen() << k;
        out.endLine("):");
        listIndentation = out.indentation + 2;
        firstEntry = true;
        listText.clear();
      }
      anyPossible = false;
      order = k;
      sign = plus;
      traceEntries = traceLists;
      traceTerms = traceSum;
      path.resize(static_cast<std::size_t>(k));
      enumerate(0, 0);
      if (k > 1) {
        p.sieveConstructionTimer.stop();
        p.sieveCalculationTimer.start();
      }
      if (traceLists) {
        listText += '\n';
        screen() << listText;
        out.endOutput();
      }
      if (!anyPossible) break;
      if (depthLimit > 0 && k >= depthLimit) break;
      plus = !plus;
      if (out.test(13)) {
        screen() << "mupfelElems: " << k << "; sieveList.size: " << (n - k + 1)
                 << "; mupfelList.size: " << binomial(n, k) << '\n';
      }
      if (n - k + 1 < 2) break;
    }
    p.sieveCalculationTimer.stop();
    if (traceSum) {
      out.beginOutput(sumText);
      screen() << " = " << fixedSix(result);
      out.endOutput();
    }
    return result;
  }

 private:
  std::vector<Literal> literals;
  std::unordered_map<BasicEvent*, int32_t> literalIndex;
  std::vector<State> termList;
  std::vector<State> path;
  int32_t depthLimit;
  int32_t order = 0;
  bool sign = true;
  bool anyPossible = false;
  bool traceEntries = false;
  bool traceTerms = false;
  bool firstEntry = true;
  int listIndentation = 0;
  std::string listText;
  std::string sumText;
  double result = 0.0;
  bool anyGroups = false;
  std::vector<std::vector<const TvText*>> groupKeys;
  std::vector<const TvText*> groupNames;

  static uint64_t binomial(int32_t n, int32_t k) {
    if (k < 0 || k > n) return 0;
    uint64_t r = 1;
    for (int32_t i = 1; i <= k; ++i) r = r * static_cast<uint64_t>(n - k + i) / static_cast<uint64_t>(i);
    return r;
  }

  int32_t indexOf(BasicEvent* e) {
    auto found = literalIndex.find(e);
    if (found != literalIndex.end()) return found->second;
    Literal l{e, e->probability, -1, e->isSure()};
    l.group = groupOf(e);
    const auto index = static_cast<int32_t>(literals.size());
    literals.push_back(l);
    literalIndex.emplace(e, index);
    return index;
  }

  // Answers the key group of `e`: events with one group number exclude each other.
  int32_t groupOf(BasicEvent* e) {
    if (e->attributes == nullptr || e->attributes->keyPositions == nullptr) return -1;
    if (e->expression != nullptr || e->isSure() || e->independent) return -1;
    std::vector<const TvText*> key;
    for (auto* k = e->attributes->keyPositions->head; k != nullptr; k = k->next) {
      const TvText* v = e->get(k->value);
      if (v == nullptr) return -1;
      key.push_back(TvText::intern(*v));
    }
    const TvText* name = e->attributes->name;
    for (std::size_t g = 0; g < groupKeys.size(); ++g) {
      if (groupNames[g] == name && groupKeys[g] == key) {
        anyGroups = true;
        return static_cast<int32_t>(g);
      }
    }
    groupNames.push_back(name);
    groupKeys.push_back(std::move(key));
    return static_cast<int32_t>(groupKeys.size() - 1);
  }

  bool excludes(int32_t a, int32_t b) const {
    if (a == b) return false;
    const Literal& x = literals[static_cast<std::size_t>(a)];
    const Literal& y = literals[static_cast<std::size_t>(b)];
    return x.group >= 0 && x.group == y.group;
  }

  int64_t numberOf(int32_t i) const { return literals[static_cast<std::size_t>(i)].event->number; }

  static bool contains(const std::vector<int32_t>& set, int32_t i) {
    return std::find(set.begin(), set.end(), i) != set.end();
  }

  bool excludedBy(int32_t i, const std::vector<int32_t>& set) const {
    if (literals[static_cast<std::size_t>(i)].group < 0) return false;
    for (int32_t j : set) {
      if (!literals[static_cast<std::size_t>(j)].sure && excludes(j, i)) return true;
    }
    return false;
  }

  bool isSure(const State& s) const {
    return s.positive.size() == 1 && s.negative.empty() &&
           literals[static_cast<std::size_t>(s.positive[0])].sure;
  }

  bool groupedNegations(const std::vector<int32_t>& set) const {
    if (!anyGroups) return false;
    for (std::size_t a = 0; a < set.size(); ++a) {
      for (std::size_t b = a + 1; b < set.size(); ++b) {
        if (excludes(set[a], set[b])) return true;
      }
    }
    return false;
  }

  // The probability of a state's literals computed afresh (see Conjunction::probabilityOf).
  double freshProbability(const State& s) const {
    double p = 1.0;
    for (int32_t i : s.positive) p = p * literals[static_cast<std::size_t>(i)].probability;
    std::vector<bool> done(s.negative.size(), false);
    for (std::size_t a = 0; a < s.negative.size(); ++a) {
      if (done[a]) continue;
      double sum = literals[static_cast<std::size_t>(s.negative[a])].probability;
      for (std::size_t b = a + 1; b < s.negative.size(); ++b) {
        if (!done[b] && excludes(s.negative[a], s.negative[b])) {
          sum = sum + literals[static_cast<std::size_t>(s.negative[b])].probability;
          done[b] = true;
        }
      }
      p = p * (1.0 - sum);
    }
    return p;
  }

  void mergeInto(std::vector<int32_t>& target, const std::vector<int32_t>& extra) {
    if (extra.empty()) return;
    std::vector<int32_t>& merged = scratch;
    merged.clear();
    std::size_t a = 0, b = 0;
    while (a < target.size() || b < extra.size()) {
      if (b == extra.size() || (a < target.size() && numberOf(target[a]) < numberOf(extra[b]))) {
        merged.push_back(target[a++]);
      } else {
        merged.push_back(extra[b++]);
      }
    }
    target.swap(merged);
  }

  // out := a AND b, with the probability updated as Conjunction::union_ does. Answers false
  // when the AND is impossible.
  bool conjoin(const State& a, const State& b, State& out) {
    out.positive = a.positive;
    out.negative = a.negative;
    out.probability = a.probability;
    addedPositive.clear();
    addedNegative.clear();
    implied.clear();
    if (!b.positive.empty() && !isSure(b)) {
      if (a.positive.empty() || isSure(a)) {
        for (int32_t p : b.positive) {
          if (contains(a.negative, p)) return false;
        }
        out.positive = b.positive;
        addedPositive = b.positive;
      } else {
        for (int32_t p : b.positive) {
          if (literals[static_cast<std::size_t>(p)].sure || contains(a.positive, p)) continue;
          if (contains(a.negative, p) || excludedBy(p, a.positive)) return false;
          addedPositive.push_back(p);
        }
        mergeInto(out.positive, addedPositive);
      }
      if (!out.negative.empty() && !addedPositive.empty() && anyGroups) {
        std::vector<int32_t> kept;
        for (int32_t n : out.negative) {
          if (excludedBy(n, addedPositive)) {
            implied.push_back(n);
          } else {
            kept.push_back(n);
          }
        }
        out.negative.swap(kept);
      }
    }
    if (!b.negative.empty()) {
      for (int32_t n : b.negative) {
        if (contains(out.positive, n)) return false;
        if (contains(out.negative, n)) continue;
        if (excludedBy(n, a.positive) || excludedBy(n, addedPositive)) continue;
        addedNegative.push_back(n);
      }
      if (!addedNegative.empty()) {
        if (isSure(out)) out.positive.clear();
        mergeInto(out.negative, addedNegative);
      }
    }
    if (groupedNegations(out.negative) || groupedNegations(implied)) {
      out.probability = freshProbability(out);
      return true;
    }
    double p = out.probability;
    for (int32_t n : implied) p = p / (1.0 - literals[static_cast<std::size_t>(n)].probability);
    for (int32_t i : addedPositive) p = literals[static_cast<std::size_t>(i)].probability * p;
    for (int32_t i : addedNegative) p = (1.0 - literals[static_cast<std::size_t>(i)].probability) * p;
    out.probability = p;
    return true;
  }

  std::vector<int32_t> addedPositive;
  std::vector<int32_t> addedNegative;
  std::vector<int32_t> scratch;
  std::vector<int32_t> implied;

  void displayState(const State& s, std::string& text) const {
    bool firstLiteral = true;
    for (int32_t i : s.positive) {
      if (!firstLiteral) text += " AND ";
      firstLiteral = false;
      literals[static_cast<std::size_t>(i)].event->displayTo(text);
    }
    for (int32_t i : s.negative) {
      if (!firstLiteral) text += " AND ";
      firstLiteral = false;
      text += '!';
      literals[static_cast<std::size_t>(i)].event->displayTo(text);
    }
  }

  void traceEntry(const State* s) {
    if (!firstEntry) listText += " OR\n";
    firstEntry = false;
    if (listIndentation > 0) listText.append(static_cast<std::size_t>(listIndentation), ' ');
    if (s != nullptr) listText += fixedSix(s->probability);
    listText += '(';
    if (s != nullptr) displayState(*s, listText);
    listText += ')';
    if (listText.size() > (1u << 16)) {
      screen() << listText;
      listText.clear();
    }
  }

  // Prints one placeholder per set of `remaining` further terms chosen from positions
  // `from` on: the intersections that an impossible prefix makes impossible.
  void tracePlaceholders(int32_t from, int32_t remaining) {
    const int32_t n = static_cast<int32_t>(termList.size());
    if (remaining == 0) {
      traceEntry(nullptr);
      return;
    }
    for (int32_t i = from; i <= n - remaining; ++i) tracePlaceholders(i + 1, remaining - 1);
  }

  void accumulate(const State& s) {
    anyPossible = true;
    if (sign) {
      result = result + s.probability;
    } else {
      result = result - s.probability;
    }
    if (traceTerms) {
      sumText += sign ? " + " : " - ";
      sumText += fixedSix(s.probability);
    }
    if (traceEntries) traceEntry(&s);
  }

  // Chooses the term at path position `level` from positions `from` on.
  void enumerate(int32_t level, int32_t from) {
    const int32_t n = static_cast<int32_t>(termList.size());
    const int32_t remaining = order - level;
    for (int32_t i = from; i <= n - remaining; ++i) {
      State& here = path[static_cast<std::size_t>(level)];
      bool possible;
      if (level == 0) {
        here = termList[static_cast<std::size_t>(i)];
        possible = true;
      } else {
        possible = conjoin(path[static_cast<std::size_t>(level - 1)], termList[static_cast<std::size_t>(i)], here);
      }
      if (!possible) {
        if (traceEntries) tracePlaceholders(i + 1, remaining - 1);
        continue;
      }
      if (remaining == 1) {
        accumulate(here);
      } else {
        enumerate(level + 1, i + 1);
      }
    }
  }
};

}  // namespace

double sieveProbability(EventSetList* terms, int32_t depth) {
  if (terms == nullptr || terms->conjunctions == nullptr) return 0.0;
  Sieve sieve(terms, depth);
  return sieve.run();
}
