#include "events/sieveFormulaDEF.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "events/exactProbabilityDEF.h"
#include "foundation/globals.h"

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
  for (BasicEvent* const* a = set->begin(); a != set->end(); ++a) {
    for (BasicEvent* const* b = a + 1; b != set->end(); ++b) {
      if (sameGroup(*a, *b)) return true;
    }
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Conjunction

double Conjunction::probabilityOf(EventSet* set) {
  double p = 1.0;
  for (BasicEvent* e : *set->positive) p = p * e->probability;
  std::vector<bool> done;
  BasicEvent* const* negated = set->negative->begin();
  const int count = set->negative->count();
  for (int index = 0; index < count; ++index) {
    if (static_cast<int>(done.size()) > index && done[static_cast<std::size_t>(index)]) continue;
    BasicEvent* n = negated[index];
    double sum = n->probability;
    uint32_t summed = 1;
    for (int other = index + 1; other < count; ++other) {
      BasicEvent* m = negated[other];
      if (!sameGroup(n, m)) continue;
      sum = sum + m->probability;
      ++summed;
      if (static_cast<int>(done.size()) <= other) done.resize(static_cast<std::size_t>(other) + 1, false);
      done[static_cast<std::size_t>(other)] = true;
    }
    p = p * noneOfGroup(sum, summed);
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
  for (BasicEvent* e : *impliedNegations) probability = probability / (1.0 - e->probability);
  for (BasicEvent* e : *added->positive) probability = e->probability * probability;
  for (BasicEvent* e : *added->negative) probability = (1.0 - e->probability) * probability;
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
// one path of intersections is held at a time. The events of the terms are numbered locally in
// ascending event-number order, a set of literals is a bit set over these numbers, and key
// groups are bit masks, so one AND costs a few word operations.

namespace {

using Word = uint64_t;
constexpr int wordBits = 64;

struct Literal {
  BasicEvent* event;
  double probability;
  // Key group; -1 for an event that excludes nothing.
  int32_t group;
  bool sure;
};

class Sieve {
 public:
  Sieve(EventSetList* terms, int32_t depth) : depthLimit(depth) {
    TermEvents local(terms);
    for (BasicEvent* e : local.events) {
      literals.push_back(Literal{e, e->probability, keyGroups.groupOf(e), e->isSure()});
    }
    words = static_cast<int32_t>((literals.size() + wordBits - 1) / wordBits);
    if (words == 0) words = 1;
    sureMask.assign(static_cast<std::size_t>(words), 0);
    groupMask.assign(literals.size() * static_cast<std::size_t>(words), 0);
    for (std::size_t i = 0; i < literals.size(); ++i) {
      if (literals[i].sure) setBit(sureMask.data(), static_cast<int32_t>(i));
      if (literals[i].group < 0) continue;
      for (std::size_t j = 0; j < literals.size(); ++j) {
        if (j != i && literals[j].group == literals[i].group) {
          setBit(&groupMask[i * static_cast<std::size_t>(words)], static_cast<int32_t>(j));
          anyGroups = true;
        }
      }
    }
    // The terms, each with its probability computed afresh.
    const std::vector<EventSet*>& possible = local.possible;
    termCount = static_cast<int32_t>(possible.size());
    termPositive.assign(possible.size() * static_cast<std::size_t>(words), 0);
    termNegative.assign(possible.size() * static_cast<std::size_t>(words), 0);
    termProbability.resize(possible.size());
    termSure.resize(possible.size());
    for (std::size_t t = 0; t < possible.size(); ++t) {
      Word* pos = &termPositive[t * static_cast<std::size_t>(words)];
      Word* neg = &termNegative[t * static_cast<std::size_t>(words)];
      for (BasicEvent* e : *possible[t]->positive) setBit(pos, static_cast<int32_t>(local.index[e]));
      for (BasicEvent* e : *possible[t]->negative) setBit(neg, static_cast<int32_t>(local.index[e]));
      termProbability[t] = freshProbability(pos, neg);
      termSure[t] = isSure(pos, neg);
    }
  }

  double run() {
    PROGRAM& p = program();
    OutputControl& out = p.eventOutput;
    const bool traceLists = out.test(12);
    const bool traceSum = out.test(5);
    const int32_t n = termCount;
    // The sieve timers are printed only in the timing block of the answers.
    const bool timing = p.timingFlag;
    Timer& calculation = p.sieveCalculationTimer;
    Timer& construction = p.sieveConstructionTimer;
    if (timing) calculation.start();
    bool plus = true;
    for (int32_t k = 1; k <= n; ++k) {
      // A query given up (Ctrl-C, the memory limit) prints no more answers.
      if (stopRequested()) break;
      if (k > 1 && timing) {
        calculation.stop();
        construction.start();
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
      pathPositive.assign(static_cast<std::size_t>(k) * static_cast<std::size_t>(words), 0);
      pathNegative.assign(static_cast<std::size_t>(k) * static_cast<std::size_t>(words), 0);
      pathProbability.assign(static_cast<std::size_t>(k), 1.0);
      enumerate(0, 0);
      if (k > 1 && timing) {
        construction.stop();
        calculation.start();
      }
      if (traceLists) {
        listText += '\n';
        screen() << listText;
        out.endOutput();
      }
      if (!anyPossible) break;
      if (depthLimit > 0 && k >= depthLimit) {
        cut = k < n;
        break;
      }
      plus = !plus;
      if (out.test(13)) {
        screen() << "mupfelElems: " << k << "; sieveList.size: " << (n - k + 1)
                 << "; mupfelList.size: " << binomial(n, k) << '\n';
      }
      if (n - k + 1 < 2) break;
    }
    if (timing) calculation.stop();
    if (traceSum) {
      out.beginOutput(sumText);
      screen() << " = " << fixedSix(result);
      out.endOutput();
    }
    // A sum cut after some order is a bound (above after an odd order, below after an even
    // one), which can leave [0, 1]: it is answered within it.
    if (cut) result = std::clamp(result, 0.0, 1.0);
    return result;
  }

 private:
  std::vector<Literal> literals;
  int32_t words = 1;
  std::vector<Word> sureMask;
  // groupMask[i]: the other literals of literal i's key group.
  std::vector<Word> groupMask;
  bool anyGroups = false;
  KeyGroups keyGroups;

  int32_t termCount = 0;
  std::vector<Word> termPositive;
  std::vector<Word> termNegative;
  std::vector<double> termProbability;
  std::vector<char> termSure;

  std::vector<Word> pathPositive;
  std::vector<Word> pathNegative;
  std::vector<double> pathProbability;
  std::vector<Word> added;
  std::vector<Word> addedNegative;
  std::vector<Word> implied;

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
  // The sum stopped at the depth limit before its last order.
  bool cut = false;

  static void setBit(Word* set, int32_t i) { set[i / wordBits] |= Word{1} << (i % wordBits); }
  static void clearBit(Word* set, int32_t i) { set[i / wordBits] &= ~(Word{1} << (i % wordBits)); }
  static bool testBitIn(const Word* set, int32_t i) { return (set[i / wordBits] >> (i % wordBits)) & 1u; }

  bool none(const Word* set) const {
    for (int32_t w = 0; w < words; ++w) {
      if (set[w] != 0) return false;
    }
    return true;
  }

  bool meet(const Word* x, const Word* y) const {
    for (int32_t w = 0; w < words; ++w) {
      if ((x[w] & y[w]) != 0) return true;
    }
    return false;
  }

  // Runs `body(i)` for every member of `set`, in ascending order.
  template <class Body>
  void forEach(const Word* set, Body&& body) const {
    for (int32_t w = 0; w < words; ++w) {
      Word bits = set[w];
      while (bits != 0) {
        const int b = __builtin_ctzll(bits);
        body(w * wordBits + b);
        bits &= bits - 1;
      }
    }
  }

  int32_t count(const Word* set) const {
    int32_t c = 0;
    for (int32_t w = 0; w < words; ++w) c += __builtin_popcountll(set[w]);
    return c;
  }

  bool isSure(const Word* pos, const Word* neg) const {
    if (!none(neg) || count(pos) != 1) return false;
    return meet(pos, sureMask.data());
  }

  const Word* groupOfLiteral(int32_t i) const {
    return &groupMask[static_cast<std::size_t>(i) * static_cast<std::size_t>(words)];
  }

  // Answers true when a literal of `set` that is not sure excludes literal `i`.
  bool excludedBy(int32_t i, const Word* set) const {
    if (!anyGroups || literals[static_cast<std::size_t>(i)].group < 0) return false;
    return meet(groupOfLiteral(i), set);
  }

  // Answers true when two members of `set` share a key group.
  bool grouped(const Word* set) const {
    if (!anyGroups) return false;
    bool found = false;
    forEach(set, [&](int32_t i) {
      if (!found && literals[static_cast<std::size_t>(i)].group >= 0 && meet(groupOfLiteral(i), set)) found = true;
    });
    return found;
  }

  static uint64_t binomial(int32_t n, int32_t k) {
    if (k < 0 || k > n) return 0;
    uint64_t r = 1;
    for (int32_t i = 1; i <= k; ++i) r = r * static_cast<uint64_t>(n - k + i) / static_cast<uint64_t>(i);
    return r;
  }

  // The probability of a set of literals computed afresh: the positive events in order, then
  // one factor per key group of negated events, in order of first appearance.
  double freshProbability(const Word* pos, const Word* neg) const {
    double p = 1.0;
    forEach(pos, [&](int32_t i) { p = p * literals[static_cast<std::size_t>(i)].probability; });
    std::vector<Word> done(static_cast<std::size_t>(words), 0);
    forEach(neg, [&](int32_t i) {
      if (testBitIn(done.data(), i)) return;
      double sum = literals[static_cast<std::size_t>(i)].probability;
      uint32_t summed = 1;
      if (literals[static_cast<std::size_t>(i)].group >= 0) {
        const Word* mates = groupOfLiteral(i);
        forEach(neg, [&](int32_t j) {
          if (j > i && testBitIn(mates, j) && !testBitIn(done.data(), j)) {
            sum = sum + literals[static_cast<std::size_t>(j)].probability;
            ++summed;
            setBit(done.data(), j);
          }
        });
      }
      p = p * noneOfGroup(sum, summed);
    });
    return p;
  }

  // Intersection `level` := intersection `level - 1` AND term `t`, with the probability
  // updated as Conjunction::union_ does. Answers false when the AND is impossible.
  bool conjoin(int32_t level, int32_t t) {
    const std::size_t W = static_cast<std::size_t>(words);
    const Word* apos = &pathPositive[static_cast<std::size_t>(level - 1) * W];
    const Word* aneg = &pathNegative[static_cast<std::size_t>(level - 1) * W];
    const Word* bpos = &termPositive[static_cast<std::size_t>(t) * W];
    const Word* bneg = &termNegative[static_cast<std::size_t>(t) * W];
    Word* opos = &pathPositive[static_cast<std::size_t>(level) * W];
    Word* oneg = &pathNegative[static_cast<std::size_t>(level) * W];
    added.assign(W, 0);
    addedNegative.assign(W, 0);
    implied.assign(W, 0);
    for (std::size_t w = 0; w < W; ++w) {
      opos[w] = apos[w];
      oneg[w] = aneg[w];
    }
    const bool aSure = isSure(apos, aneg);
    if (!none(bpos) && !termSure[static_cast<std::size_t>(t)]) {
      if (none(apos) || aSure) {
        if (meet(bpos, aneg)) return false;
        for (std::size_t w = 0; w < W; ++w) {
          opos[w] = bpos[w];
          added[w] = bpos[w];
        }
      } else {
        for (std::size_t w = 0; w < W; ++w) added[w] = bpos[w] & ~apos[w] & ~sureMask[w];
        if (meet(added.data(), aneg)) return false;
        if (anyGroups) {
          bool clash = false;
          forEach(added.data(), [&](int32_t i) {
            if (!clash && excludedBy(i, apos)) clash = true;
          });
          if (clash) return false;
        }
        for (std::size_t w = 0; w < W; ++w) opos[w] = apos[w] | added[w];
      }
      if (anyGroups && !none(aneg)) {
        forEach(aneg, [&](int32_t i) {
          if (excludedBy(i, added.data())) setBit(implied.data(), i);
        });
        for (std::size_t w = 0; w < W; ++w) oneg[w] &= ~implied[w];
      }
    }
    if (!none(bneg)) {
      if (meet(bneg, opos)) return false;
      for (std::size_t w = 0; w < W; ++w) addedNegative[w] = bneg[w] & ~oneg[w];
      if (anyGroups) {
        forEach(addedNegative.data(), [&](int32_t i) {
          if (excludedBy(i, apos) || excludedBy(i, added.data())) clearBit(addedNegative.data(), i);
        });
      }
      if (!none(addedNegative.data())) {
        if (isSure(opos, oneg)) {
          for (std::size_t w = 0; w < W; ++w) opos[w] = 0;
        }
        for (std::size_t w = 0; w < W; ++w) oneg[w] |= addedNegative[w];
      }
    }
    double& out = pathProbability[static_cast<std::size_t>(level)];
    if (anyGroups && (grouped(oneg) || grouped(implied.data()))) {
      out = freshProbability(opos, oneg);
      return true;
    }
    double p = pathProbability[static_cast<std::size_t>(level - 1)];
    forEach(implied.data(), [&](int32_t i) { p = p / (1.0 - literals[static_cast<std::size_t>(i)].probability); });
    forEach(added.data(), [&](int32_t i) { p = literals[static_cast<std::size_t>(i)].probability * p; });
    forEach(addedNegative.data(), [&](int32_t i) { p = (1.0 - literals[static_cast<std::size_t>(i)].probability) * p; });
    out = p;
    return true;
  }

  void displayState(int32_t level, std::string& text) const {
    const std::size_t W = static_cast<std::size_t>(words);
    bool firstLiteral = true;
    forEach(&pathPositive[static_cast<std::size_t>(level) * W], [&](int32_t i) {
      if (!firstLiteral) text += " AND ";
      firstLiteral = false;
      literals[static_cast<std::size_t>(i)].event->displayTo(text);
    });
    forEach(&pathNegative[static_cast<std::size_t>(level) * W], [&](int32_t i) {
      if (!firstLiteral) text += " AND ";
      firstLiteral = false;
      text += '!';
      literals[static_cast<std::size_t>(i)].event->displayTo(text);
    });
  }

  // Adds one entry to the level-12 display; `level` < 0 is a placeholder.
  void traceEntry(int32_t level) {
    if (!firstEntry) listText += " OR\n";
    firstEntry = false;
    if (listIndentation > 0) listText.append(static_cast<std::size_t>(listIndentation), ' ');
    if (level >= 0) listText += fixedSix(pathProbability[static_cast<std::size_t>(level)]);
    listText += '(';
    if (level >= 0) displayState(level, listText);
    listText += ')';
    if (listText.size() > (1u << 16)) {
      screen() << listText;
      listText.clear();
    }
  }

  // Prints one placeholder per set of `remaining` further terms chosen from positions `from`
  // on: the intersections that an impossible prefix makes impossible.
  void tracePlaceholders(int32_t from, int32_t remaining) {
    if (remaining == 0) {
      traceEntry(-1);
      return;
    }
    for (int32_t i = from; i <= termCount - remaining; ++i) tracePlaceholders(i + 1, remaining - 1);
  }

  void accumulate(int32_t level) {
    anyPossible = true;
    const double p = pathProbability[static_cast<std::size_t>(level)];
    if (sign) {
      result = result + p;
    } else {
      result = result - p;
    }
    if (traceTerms) {
      sumText += sign ? " + " : " - ";
      sumText += fixedSix(p);
    }
    if (traceEntries) traceEntry(level);
  }

  // Chooses the term at path position `level` from positions `from` on.
  void enumerate(int32_t level, int32_t from) {
    const std::size_t W = static_cast<std::size_t>(words);
    const int32_t remaining = order - level;
    for (int32_t i = from; i <= termCount - remaining; ++i) {
      bool possible = true;
      if (level == 0) {
        for (std::size_t w = 0; w < W; ++w) {
          pathPositive[w] = termPositive[static_cast<std::size_t>(i) * W + w];
          pathNegative[w] = termNegative[static_cast<std::size_t>(i) * W + w];
        }
        pathProbability[0] = termProbability[static_cast<std::size_t>(i)];
      } else {
        possible = conjoin(level, i);
      }
      if (!possible) {
        if (traceEntries) tracePlaceholders(i + 1, remaining - 1);
        continue;
      }
      if (remaining == 1) {
        accumulate(level);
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
