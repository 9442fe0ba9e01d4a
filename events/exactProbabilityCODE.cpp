#include "events/exactProbabilityDEF.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/globals.h"

// ---------------------------------------------------------------------------------------------
// KeyGroups

std::size_t KeyGroups::KeyHash::operator()(const std::vector<const void*>& key) const {
  std::size_t h = 0x9e3779b97f4a7c15ull;
  for (const void* p : key) {
    h ^= reinterpret_cast<std::uintptr_t>(p) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  }
  return h;
}

int32_t KeyGroups::groupOf(BasicEvent* e) {
  if (e->attributes == nullptr || e->attributes->keyPositions == nullptr) return -1;
  if (e->expression != nullptr || e->isSure() || e->independent) return -1;
  scratch.clear();
  scratch.push_back(e->attributes->name);
  for (auto* k = e->attributes->keyPositions->head; k != nullptr; k = k->next) {
    const TvText* v = e->get(k->value);
    if (v == nullptr) return -1;
    scratch.push_back(TvText::intern(*v));
  }
  auto found = numbers.find(scratch);
  if (found != numbers.end()) return found->second;
  const auto number = static_cast<int32_t>(numbers.size());
  numbers.emplace(scratch, number);
  return number;
}

// ---------------------------------------------------------------------------------------------
// TermEvents

TermEvents::TermEvents(EventSetList* terms) {
  for (EventSet* s : *terms->conjunctions) {
    if (s == nullptr || !s->isPossible()) continue;
    possible.push_back(s);
    for (AtomicEventSet* set : {s->positive, s->negative}) {
      for (BasicEvent* e : *set) {
        if (index.emplace(e, 0).second) events.push_back(e);
      }
    }
  }
  std::stable_sort(events.begin(), events.end(),
                   [](BasicEvent* x, BasicEvent* y) { return x->number < y->number; });
  for (std::size_t i = 0; i < events.size(); ++i) index[events[i]] = static_cast<uint32_t>(i);
}

// ---------------------------------------------------------------------------------------------
// The exact computation
//
// The events of the terms are numbered locally in ascending event-number order. A literal is
// 2 * event + 1 when negated, 2 * event otherwise; a term is an ascending run of literals; an
// expression (a DNF) is a flat array holding, term after term, the term's length and its
// literals, with the terms in ascending lexicographic order and no term twice, so that equal
// expressions have equal arrays. A choice (a variable of the decomposition) is an event that
// excludes nothing, or a whole key group.
//
// Sure events have probability 1.0 and exclude nothing: a positive sure literal is dropped
// from its term and a term with a negated one is dropped. Probabilities enter only as the
// weights of the decomposition, so the result is the same polynomial in the probabilities as
// the sieve's alternating sum (also for weights that do not form a distribution).

namespace {

using Word = uint32_t;

// Memory of answered sub-expressions is dropped when it holds more words than this.
constexpr std::size_t memoWordLimit = std::size_t{1} << 25;

struct Dnf {
  std::vector<Word> data;
  uint32_t terms = 0;
  // A term without literals (true) was found: the expression is true.
  bool sure = false;
};

// A sub-expression as the key of the memory, with its hash computed once.
struct MemoKey {
  std::vector<Word> data;
  std::size_t hash;
  bool operator==(const MemoKey& other) const { return hash == other.hash && data == other.data; }
};

struct MemoHash {
  std::size_t operator()(const MemoKey& key) const { return key.hash; }
};

std::size_t hashWords(const std::vector<Word>& words) {
  uint64_t h = 0xcbf29ce484222325ull ^ words.size();
  for (Word w : words) {
    h ^= w;
    h *= 0x100000001b3ull;
    h ^= h >> 29;
  }
  return static_cast<std::size_t>(h);
}

// Answers a 64-bit signature of a term: a term's literals are a subset of another's only
// when its signature is a subset of the other's.
uint64_t signature(const Word* literals, uint32_t length) {
  uint64_t s = 0;
  for (uint32_t k = 0; k < length; ++k) s |= uint64_t{1} << ((literals[k] * 0x9e3779b1u) >> 26);
  return s;
}

// Answers true when the ascending run `a` is a subset of the ascending run `b`.
bool subsetOf(const Word* a, uint32_t lengthA, const Word* b, uint32_t lengthB) {
  uint32_t j = 0;
  for (uint32_t i = 0; i < lengthA; ++i) {
    while (j < lengthB && b[j] < a[i]) ++j;
    if (j == lengthB || b[j] != a[i]) return false;
    ++j;
  }
  return true;
}

class Exact {
 public:
  Exact(std::vector<double> probabilities, std::vector<int32_t> groups, int32_t groupCount)
      : probability(std::move(probabilities)), group(std::move(groups)) {
    eventCount = static_cast<uint32_t>(probability.size());
    members.resize(static_cast<std::size_t>(groupCount));
    for (uint32_t e = 0; e < eventCount; ++e) {
      if (group[e] >= 0) members[static_cast<std::size_t>(group[e])].push_back(e);
    }
    const std::size_t choices = eventCount + static_cast<std::size_t>(groupCount);
    parent.resize(choices);
    stamp.assign(choices, 0);
    count.assign(choices, 0);
    memberMark.assign(eventCount, 0);
  }

  // Answers the probability of `f`, which must be in canonical form.
  double solve(Dnf&& f) {
    // A query given up (Ctrl-C, the memory limit) prints no more answers.
    if (stopRequested()) return 0.0;
    if (f.sure) return 1.0;
    if (f.terms == 0) return 0.0;
    if (f.terms == 1) return termProbability(&f.data[1], f.data[0]);
    MemoKey key{std::move(f.data), 0};
    key.hash = hashWords(key.data);
    auto known = memo.find(key);
    if (known != memo.end()) return known->second;
    f.data.swap(key.data);
    double result = split(f);
    if (std::isnan(result)) result = decompose(f);
    if (memoWords + f.data.size() > memoWordLimit) {
      memo.clear();
      memoWords = 0;
    }
    memoWords += f.data.size();
    key.data.swap(f.data);
    memo.emplace(std::move(key), result);
    return result;
  }

  // Brings `f` into canonical form: terms sorted, equal terms once.
  static void canonicalize(Dnf& f) {
    if (f.sure) {
      f.data.clear();
      f.terms = 0;
      return;
    }
    if (f.terms <= 1) return;
    std::vector<uint32_t> starts;
    starts.reserve(f.terms);
    for (std::size_t i = 0; i < f.data.size(); i += f.data[i] + 1) starts.push_back(static_cast<uint32_t>(i));
    const Word* d = f.data.data();
    auto less = [d](uint32_t a, uint32_t b) {
      return std::lexicographical_compare(d + a + 1, d + a + 1 + d[a], d + b + 1, d + b + 1 + d[b]);
    };
    auto equal = [d](uint32_t a, uint32_t b) {
      return d[a] == d[b] && std::memcmp(d + a + 1, d + b + 1, d[a] * sizeof(Word)) == 0;
    };
    bool sorted = true;
    for (std::size_t i = 1; i < starts.size() && sorted; ++i) sorted = less(starts[i - 1], starts[i]);
    if (sorted) return;
    std::sort(starts.begin(), starts.end(), less);
    std::vector<Word> data;
    data.reserve(f.data.size());
    uint32_t terms = 0;
    for (std::size_t i = 0; i < starts.size(); ++i) {
      if (i > 0 && equal(starts[i - 1], starts[i])) continue;
      data.insert(data.end(), d + starts[i], d + starts[i] + d[starts[i]] + 1);
      ++terms;
    }
    f.data.swap(data);
    f.terms = terms;
  }

  uint32_t choiceOf(Word literal) const {
    const uint32_t e = literal >> 1;
    return group[e] < 0 ? e : eventCount + static_cast<uint32_t>(group[e]);
  }

 private:
  std::vector<double> probability;
  std::vector<int32_t> group;
  std::vector<std::vector<uint32_t>> members;
  uint32_t eventCount = 0;
  std::unordered_map<MemoKey, double, MemoHash> memo;
  std::size_t memoWords = 0;
  // Scratch arrays over the choices, valid where `stamp` holds the current `round`.
  std::vector<uint32_t> parent;
  std::vector<uint32_t> stamp;
  std::vector<uint32_t> count;
  std::vector<uint32_t> memberMark;
  uint32_t round = 0;
  // Scratch of `absorb`: the terms that lost literals, the term starts and signatures, and
  // the absorbed terms.
  std::vector<uint32_t> shrunk;
  std::vector<uint32_t> starts;
  std::vector<uint64_t> signatures;
  std::vector<char> dead;

  uint32_t nextRound() {
    if (++round == 0) {
      std::fill(stamp.begin(), stamp.end(), 0);
      std::fill(memberMark.begin(), memberMark.end(), 0);
      round = 1;
    }
    return round;
  }

  // The probability of one term: its positive events, and one factor per key group of its
  // negated events (one minus their sum; a positive event of the group implies them).
  double termProbability(const Word* literals, uint32_t length) {
    double p = 1.0;
    const uint32_t r = nextRound();
    for (uint32_t i = 0; i < length; ++i) {
      const uint32_t e = literals[i] >> 1;
      if ((literals[i] & 1u) == 0) {
        p *= probability[e];
        if (group[e] >= 0) {
          // The group is decided: its negations are implied.
          const uint32_t c = eventCount + static_cast<uint32_t>(group[e]);
          stamp[c] = r;
          count[c] = 1;
        }
      }
    }
    for (uint32_t i = 0; i < length; ++i) {
      if ((literals[i] & 1u) == 0) continue;
      const uint32_t e = literals[i] >> 1;
      if (group[e] < 0) {
        p *= 1.0 - probability[e];
        continue;
      }
      const uint32_t c = eventCount + static_cast<uint32_t>(group[e]);
      if (stamp[c] == r) continue;
      // The first negated event of its group: one factor for all of them.
      stamp[c] = r;
      count[c] = 1;
      double sum = 0.0;
      uint32_t summed = 0;
      for (uint32_t j = i; j < length; ++j) {
        if ((literals[j] & 1u) != 0 && group[literals[j] >> 1] == group[e]) {
          sum += probability[literals[j] >> 1];
          ++summed;
        }
      }
      p *= noneOfGroup(sum, summed);
    }
    return p;
  }

  uint32_t find(uint32_t c) {
    while (parent[c] != c) {
      parent[c] = parent[parent[c]];
      c = parent[c];
    }
    return c;
  }

  // Answers the probability of `f` from its independent parts when it has more than one;
  // NaN when it is one part.
  double split(const Dnf& f) {
    const uint32_t r = nextRound();
    const Word* d = f.data.data();
    const std::size_t size = f.data.size();
    for (std::size_t i = 0; i < size; i += d[i] + 1) {
      uint32_t first = 0;
      for (uint32_t k = 0; k < d[i]; ++k) {
        const uint32_t c = choiceOf(d[i + 1 + k]);
        if (stamp[c] != r) {
          stamp[c] = r;
          parent[c] = c;
        }
        if (k == 0) {
          first = find(c);
        } else {
          const uint32_t other = find(c);
          if (other != first) parent[other] = first;
        }
      }
    }
    // Number the parts by their root, in order of first appearance (`count` of a root holds
    // its part number plus one).
    std::vector<uint32_t> partOfTerm;
    partOfTerm.reserve(f.terms);
    uint32_t parts = 0;
    const uint32_t first = find(choiceOf(d[1]));
    bool one = true;
    for (std::size_t i = 0; i < size && one; i += d[i] + 1) one = find(choiceOf(d[i + 1])) == first;
    if (one) return std::nan("");
    for (std::size_t i = 0; i < size; i += d[i] + 1) count[find(choiceOf(d[i + 1]))] = 0;
    for (std::size_t i = 0; i < size; i += d[i] + 1) {
      uint32_t& part = count[find(choiceOf(d[i + 1]))];
      if (part == 0) part = ++parts;
      partOfTerm.push_back(part - 1);
    }
    // Terms of a part keep their order, so every part is canonical as it stands.
    std::vector<Dnf> sub(parts);
    std::size_t t = 0;
    for (std::size_t i = 0; i < size; i += d[i] + 1, ++t) {
      Dnf& s = sub[partOfTerm[t]];
      s.data.insert(s.data.end(), d + i, d + i + d[i] + 1);
      ++s.terms;
    }
    double none = 1.0;
    for (Dnf& s : sub) none *= 1.0 - solve(std::move(s));
    return 1.0 - none;
  }

  // Shannon decomposition on the choice that occurs most often in the shortest terms: it
  // decides the most terms that are closest to deciding the whole, and branches that fix the
  // same short terms meet again in memory.
  double decompose(const Dnf& f) {
    const uint32_t r = nextRound();
    const Word* d = f.data.data();
    const std::size_t size = f.data.size();
    uint32_t best = 0;
    uint32_t bestCount = 0;
    uint32_t shortest = ~0u;
    for (std::size_t i = 0; i < size; i += d[i] + 1) shortest = std::min(shortest, d[i]);
    for (std::size_t i = 0; i < size; i += d[i] + 1) {
      if (d[i] != shortest) continue;
      for (uint32_t k = 0; k < d[i]; ++k) {
        const uint32_t c = choiceOf(d[i + 1 + k]);
        if (stamp[c] != r) {
          stamp[c] = r;
          count[c] = 0;
        }
        ++count[c];
        if (count[c] > bestCount || (count[c] == bestCount && c < best)) {
          best = c;
          bestCount = count[c];
        }
      }
    }
    if (best < eventCount) {
      const double p = probability[best];
      double result = 0.0;
      if (p != 0.0) result += p * solve(condition(f, best, true));
      if (p != 1.0) result += (1.0 - p) * solve(condition(f, best, false));
      return result;
    }
    // A key group: one branch per event of it that occurs, and one for none of them.
    const uint32_t g = best - eventCount;
    const uint32_t mark = r;
    for (std::size_t i = 0; i < size; i += d[i] + 1) {
      for (uint32_t k = 0; k < d[i]; ++k) {
        const uint32_t e = d[i + 1 + k] >> 1;
        if (group[e] == static_cast<int32_t>(g)) memberMark[e] = mark;
      }
    }
    std::vector<uint32_t> occurring;
    for (uint32_t e : members[g]) {
      if (memberMark[e] == mark) occurring.push_back(e);
    }
    double result = 0.0;
    double sum = 0.0;
    for (uint32_t e : occurring) {
      const double p = probability[e];
      sum += p;
      if (p != 0.0) result += p * solve(chooseInGroup(f, g, e));
    }
    if (const double rest = noneOfGroup(sum, static_cast<uint32_t>(occurring.size())); rest != 0.0) {
      result += rest * solve(chooseInGroup(f, g, eventCount));
    }
    return result;
  }

  // Answers `f` with event `e` fixed to `value`.
  Dnf condition(const Dnf& f, uint32_t e, bool value) {
    const Word satisfied = 2 * e + (value ? 0u : 1u);
    const Word violated = satisfied ^ 1u;
    shrunk.clear();
    Dnf out;
    out.data.reserve(f.data.size());
    const Word* d = f.data.data();
    for (std::size_t i = 0; i < f.data.size(); i += d[i] + 1) {
      const uint32_t length = d[i];
      const Word* lits = d + i + 1;
      const Word* hit = std::find_if(lits, lits + length, [&](Word l) { return (l | 1u) == (satisfied | 1u); });
      if (hit == lits + length) {
        out.data.insert(out.data.end(), d + i, d + i + length + 1);
        ++out.terms;
        continue;
      }
      if (*hit == violated) continue;
      if (length == 1) {
        out.sure = true;
        return out;
      }
      shrunk.push_back(out.terms);
      out.data.push_back(length - 1);
      for (uint32_t k = 0; k < length; ++k) {
        if (lits + k != hit) out.data.push_back(lits[k]);
      }
      ++out.terms;
    }
    absorb(out);
    canonicalize(out);
    return out;
  }

  // Answers `f` with key group `g` fixed to its event `chosen`, or to none of the events that
  // occur when `chosen` is eventCount.
  Dnf chooseInGroup(const Dnf& f, uint32_t g, uint32_t chosen) {
    shrunk.clear();
    Dnf out;
    out.data.reserve(f.data.size());
    const Word* d = f.data.data();
    for (std::size_t i = 0; i < f.data.size(); i += d[i] + 1) {
      const uint32_t length = d[i];
      const Word* lits = d + i + 1;
      const std::size_t start = out.data.size();
      out.data.push_back(0);
      bool holds = true;
      uint32_t kept = 0;
      for (uint32_t k = 0; k < length && holds; ++k) {
        const uint32_t e = lits[k] >> 1;
        if (group[e] != static_cast<int32_t>(g)) {
          out.data.push_back(lits[k]);
          ++kept;
          continue;
        }
        const bool negated = (lits[k] & 1u) != 0;
        // A positive literal holds only for the chosen event, a negated one for every other.
        holds = negated ? e != chosen : e == chosen;
      }
      if (!holds) {
        out.data.resize(start);
        continue;
      }
      if (kept == 0) {
        out.data.clear();
        out.terms = 0;
        out.sure = true;
        return out;
      }
      out.data[start] = kept;
      if (kept < length) shrunk.push_back(out.terms);
      ++out.terms;
    }
    absorb(out);
    canonicalize(out);
    return out;
  }

  // Removes from `out` every term whose literals a term of `shrunk` (term numbers, ascending)
  // holds a proper subset of: the absorbed term adds nothing to the OR. Only terms that lost
  // literals can absorb terms that the expression they came from kept.
  void absorb(Dnf& out) {
    if (shrunk.empty() || out.terms < 2) return;
    starts.clear();
    signatures.clear();
    const Word* d = out.data.data();
    for (std::size_t i = 0; i < out.data.size(); i += d[i] + 1) {
      starts.push_back(static_cast<uint32_t>(i));
      signatures.push_back(signature(d + i + 1, d[i]));
    }
    dead.assign(starts.size(), 0);
    bool any = false;
    for (uint32_t t : shrunk) {
      if (dead[t] != 0) continue;
      const Word* a = d + starts[t];
      const uint64_t sa = signatures[t];
      for (std::size_t u = 0; u < starts.size(); ++u) {
        const Word* b = d + starts[u];
        if (b[0] <= a[0] || dead[u] != 0 || (sa & ~signatures[u]) != 0) continue;
        if (subsetOf(a + 1, a[0], b + 1, b[0])) {
          dead[u] = 1;
          any = true;
        }
      }
    }
    if (!any) return;
    std::vector<Word> kept;
    kept.reserve(out.data.size());
    uint32_t terms = 0;
    for (std::size_t t = 0; t < starts.size(); ++t) {
      if (dead[t] != 0) continue;
      kept.insert(kept.end(), d + starts[t], d + starts[t] + d[starts[t]] + 1);
      ++terms;
    }
    out.data.swap(kept);
    out.terms = terms;
  }
};

}  // namespace

double exactProbability(EventSetList* terms) {
  if (terms == nullptr || terms->conjunctions == nullptr) return 0.0;
  PROGRAM& p = program();
  const bool timing = p.timingFlag;
  if (timing) p.sieveCalculationTimer.start();
  TermEvents local(terms);
  const std::vector<BasicEvent*>& events = local.events;
  KeyGroups groups;
  std::vector<double> probabilities(events.size());
  std::vector<int32_t> groupOfEvent(events.size());
  std::vector<char> sure(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    probabilities[i] = events[i]->probability;
    groupOfEvent[i] = groups.groupOf(events[i]);
    sure[i] = events[i]->isSure() ? 1 : 0;
  }
  Dnf f;
  std::vector<Word> literals;
  std::vector<int32_t> positiveGroups;
  for (EventSet* s : local.possible) {
    literals.clear();
    positiveGroups.clear();
    bool impossible = false;
    for (BasicEvent* e : *s->positive) {
      if (impossible) break;
      const uint32_t i = local.index[e];
      if (sure[i] != 0) continue;
      if (groupOfEvent[i] >= 0) {
        // Two events of one key group never hold together.
        impossible = std::find(positiveGroups.begin(), positiveGroups.end(), groupOfEvent[i]) != positiveGroups.end();
        positiveGroups.push_back(groupOfEvent[i]);
      }
      literals.push_back(2 * i);
    }
    for (BasicEvent* e : *s->negative) {
      if (impossible) break;
      const uint32_t i = local.index[e];
      if (sure[i] != 0) {
        impossible = true;
        break;
      }
      // A negation implied by a positive event of its key group adds nothing.
      if (groupOfEvent[i] >= 0 &&
          std::find(positiveGroups.begin(), positiveGroups.end(), groupOfEvent[i]) != positiveGroups.end()) {
        continue;
      }
      literals.push_back(2 * i + 1);
    }
    if (impossible) continue;
    if (literals.empty()) {
      f.sure = true;
      break;
    }
    std::sort(literals.begin(), literals.end());
    f.data.push_back(static_cast<Word>(literals.size()));
    f.data.insert(f.data.end(), literals.begin(), literals.end());
    ++f.terms;
  }
  Exact::canonicalize(f);
  Exact exact(std::move(probabilities), std::move(groupOfEvent), groups.count());
  const double result = exact.solve(std::move(f));
  if (timing) p.sieveCalculationTimer.stop();
  return result;
}
