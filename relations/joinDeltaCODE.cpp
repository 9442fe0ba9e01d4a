#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "events/basicEventDEF.h"
#include "events/eventExpressionDEF.h"
#include "events/eventSetDEF.h"
#include "foundation/TupleStoreSet.h"
#include "foundation/allKeyStoreDEF.h"
#include "foundation/arena.h"
#include "foundation/arityobject.h"
#include "foundation/globals.h"
#include "relations/joinPairsDEF.h"
#include "relations/operatorDEF.h"

// The evaluation of a chain of joins from the new tuples of a semi-naive step (see
// Join::evalInto). The chain's operands are numbered from the bottom: 0 the lowest left
// operand, i the right operand of the i-th join, k + 1 (k joins) the project-join's right
// operand. A join of the chain equates values of its right operand with values of operands
// below it, so from the tuples of any one operand every other one is reached through
// equalities with operands already bound: each is looked up in its store's key index on the
// positions so equated.

namespace {

// The longest chain evaluated so: a plan binds one operand per step.
constexpr std::size_t maxChainOperands = 32;
// The most key positions of a join of such a chain.
constexpr std::size_t maxKeyPositions = 4;

// A value of an operand of the chain: the operand and the 1-based position in its tuples.
struct Column {
  int32_t operand = 0;
  int32_t position = 0;
};

// Two columns that a join of the chain, or the project-join above it, equates.
struct Equality {
  Column a;
  Column b;
};

// One step of a plan: binds `operand` to every tuple of its store's key index on `positions`
// whose values there are those of the bound `sources` (in order), and that holds at each
// position of `checks` the value of its bound column.
struct Step {
  int32_t operand = 0;
  std::vector<int32_t> positions;
  std::vector<Column> sources;
  std::vector<std::pair<int32_t, Column>> checks;
  const KeyChains* index = nullptr;
};

// The operands of a chain, their stores and the equalities between them.
struct ChainBody {
  // The store each operand reads now, and the whole store of its relation (the same but
  // for the operand that reads the new tuples of the step).
  std::vector<AllKeyStore*> current;
  std::vector<AllKeyStore*> whole;
  std::vector<Equality> equalities;
  // Per join i (from 1): the right positions it appends to the result, and its key: the
  // columns of the operands below it and the right operand's positions, paired in order.
  std::vector<ARITY_LIST_CLASS*> kept;
  std::vector<std::vector<Column>> leftKeys;
  std::vector<std::vector<int32_t>> rightKeys;
};

// Answers the all-key store of an in-memory store when it is the store's primary index.
AllKeyStore* keyStoreOf(TupleStoreSet* store) {
  auto* stored = dynamic_cast<wood*>(store);
  if (stored == nullptr) return nullptr;
  AllKeyStore* keys = stored->allKeys();
  return keys != nullptr && stored->getFirst() == keys ? keys : nullptr;
}

// Answers true when `node` is a delta relation that reads the tuples its relation gained in
// the previous step (and not, as in a stratum's first step, its whole store).
bool readsNewTuples(Relation* node) {
  if (node == nullptr || typeid(*node) != typeid(DeltaRelation)) return false;
  BaseRelation* relation = static_cast<DeltaRelation*>(node)->idbRelation;
  return relation != nullptr && relation->delta != nullptr && node->store == relation->delta &&
         relation->delta != relation->store;
}

// Adds the stores of `node` to `body`: answers false unless it is a stored relation (or a
// delta relation) read in memory with at least one tuple of at least one value.
bool addOperand(ChainBody& body, Relation* node) {
  if (node == nullptr) return false;
  AllKeyStore* current = keyStoreOf(node->store);
  AllKeyStore* whole = nullptr;
  if (typeid(*node) == typeid(BaseRelation)) {
    if (static_cast<BaseRelation*>(node)->replaceOnEval) return false;
    whole = current;
  } else if (typeid(*node) == typeid(DeltaRelation)) {
    BaseRelation* relation = static_cast<DeltaRelation*>(node)->idbRelation;
    if (relation == nullptr || relation->replaceOnEval) return false;
    whole = keyStoreOf(relation->store);
  }
  if (current == nullptr || whole == nullptr || current->size() == 0 ||
      current->tupleSize() <= 0 || current->getZeroArityTuple() != nullptr) {
    return false;
  }
  if (current != whole && !readsNewTuples(node)) return false;
  body.current.push_back(current);
  body.whole.push_back(whole);
  return true;
}

// Adds the equalities of a join of the chain's result so far (its columns `layout`) with
// operand `operand` on the paired positions; answers false for positions out of range or
// lists of different lengths, and for a join without positions.
bool addEqualities(ChainBody& body, const std::vector<Column>& layout, int32_t operand,
                   ARITY_LIST_CLASS* leftKeys, ARITY_LIST_CLASS* rightKeys) {
  ARITY_LIST_CLASS* lp = orEmpty(leftKeys);
  ARITY_LIST_CLASS* rp = orEmpty(rightKeys);
  if (lp->count == 0 || lp->count != rp->count ||
      static_cast<std::size_t>(lp->count) > maxKeyPositions) {
    return false;
  }
  const int32_t arity = body.current[static_cast<std::size_t>(operand)]->tupleSize();
  std::vector<Column> leftKey;
  std::vector<int32_t> rightKey;
  for (int32_t t = 1; t <= lp->count; ++t) {
    const int32_t l = lp->positionAt(t);
    const int32_t r = rp->positionAt(t);
    if (l < 1 || l > static_cast<int32_t>(layout.size()) || r < 1 || r > arity) return false;
    body.equalities.push_back({layout[static_cast<std::size_t>(l - 1)], {operand, r}});
    leftKey.push_back(layout[static_cast<std::size_t>(l - 1)]);
    rightKey.push_back(r);
  }
  body.leftKeys.push_back(std::move(leftKey));
  body.rightKeys.push_back(std::move(rightKey));
  return true;
}

// Answers the number of positions of `operand` that equalities join with operands of
// `bound` (0: none, the operand cannot be looked up yet).
int32_t boundPositions(const ChainBody& body, int32_t operand, const std::vector<bool>& bound) {
  std::vector<int32_t> positions;
  for (const Equality& e : body.equalities) {
    if (e.a.operand == operand && bound[static_cast<std::size_t>(e.b.operand)]) {
      positions.push_back(e.a.position);
    } else if (e.b.operand == operand && bound[static_cast<std::size_t>(e.a.operand)]) {
      positions.push_back(e.b.position);
    }
  }
  std::sort(positions.begin(), positions.end());
  return static_cast<int32_t>(std::unique(positions.begin(), positions.end()) - positions.begin());
}

bool connected(const ChainBody& body, int32_t operand, const std::vector<bool>& bound) {
  return boundPositions(body, operand, bound) > 0;
}

// Answers a guess of the logarithm of the number of tuples of `operand` that one look-up
// with `positions` of its values bound finds: as if the values were spread evenly, the
// store's size to the power of the share of its positions left free.
double lookupWeight(const ChainBody& body, int32_t operand, int32_t positions) {
  AllKeyStore* store = body.whole[static_cast<std::size_t>(operand)];
  const double arity = std::max(1, store->tupleSize());
  const double free = std::max(0.0, arity - positions);
  return free / arity * std::log(1.0 + static_cast<double>(store->size()));
}

// Answers the order in which a walk from operand `driver` binds the operands up to `last`:
// the driver, then the operands below it (each through an equality with those bound
// before), then those above it in ascending order, so that after the step of operand s >=
// driver exactly the operands 0 to s are bound. With `driver` above `last` (the partner),
// all of 0 to `last` follow it in the first way. Answers an empty order when an operand
// cannot be reached.
std::vector<int32_t> walkOrder(const ChainBody& body, int32_t driver, int32_t last) {
  std::vector<bool> bound(body.current.size(), false);
  std::vector<int32_t> order{driver};
  bound[static_cast<std::size_t>(driver)] = true;
  const int32_t below = std::min(driver, last + 1);
  for (int32_t placed = 0; placed < below;) {
    // The operand whose look-up is guessed to find the fewest tuples.
    int32_t next = -1;
    double weight = 0.0;
    for (int32_t j = 0; j < below; ++j) {
      if (bound[static_cast<std::size_t>(j)]) continue;
      const int32_t positions = boundPositions(body, j, bound);
      if (positions == 0) continue;
      const double w = lookupWeight(body, j, positions);
      if (next < 0 || w < weight) {
        next = j;
        weight = w;
      }
    }
    if (next < 0) return {};
    bound[static_cast<std::size_t>(next)] = true;
    order.push_back(next);
    ++placed;
  }
  for (int32_t j = driver + 1; j <= last; ++j) {
    if (!connected(body, j, bound)) return {};
    bound[static_cast<std::size_t>(j)] = true;
    order.push_back(j);
  }
  return order;
}

// Answers the steps that bind the operands of `order` after the first, each looked up in
// the key index of its store (`stores`) on every position equated with a value bound
// before it.
// The first `given` operands of `order` are bound before the first step.
std::vector<Step> makePlan(const ChainBody& body, const std::vector<int32_t>& order,
                           const std::vector<AllKeyStore*>& stores, std::size_t given = 1) {
  std::vector<bool> bound(body.current.size(), false);
  for (std::size_t s = 0; s < given; ++s) bound[static_cast<std::size_t>(order[s])] = true;
  std::vector<Step> steps;
  for (std::size_t s = given; s < order.size(); ++s) {
    Step step;
    step.operand = order[s];
    // The equated positions in ascending order, each with the first bound column equal to
    // it; a further bound column equal to the same position is tested after the look-up.
    std::vector<std::pair<int32_t, Column>> equated;
    for (const Equality& e : body.equalities) {
      if (e.a.operand == step.operand && bound[static_cast<std::size_t>(e.b.operand)]) {
        equated.emplace_back(e.a.position, e.b);
      } else if (e.b.operand == step.operand && bound[static_cast<std::size_t>(e.a.operand)]) {
        equated.emplace_back(e.b.position, e.a);
      }
    }
    std::stable_sort(equated.begin(), equated.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& [position, source] : equated) {
      if (!step.positions.empty() && step.positions.back() == position) {
        step.checks.emplace_back(position, source);
      } else {
        step.positions.push_back(position);
        step.sources.push_back(source);
      }
    }
    step.index = &stores[static_cast<std::size_t>(step.operand)]->unorderedKeyIndex(step.positions);
    bound[static_cast<std::size_t>(step.operand)] = true;
    steps.push_back(std::move(step));
  }
  return steps;
}

// A walk over the combinations of one tuple per operand that the equalities allow, from the
// tuples given for the first operand of a plan: counts the combinations bound after every
// step and hands each complete one to `leaf`.
template <class Leaf>
class Walk {
 public:
  Walk(const std::vector<Step>& steps, std::size_t operands, Leaf& leaf)
      : steps(steps), combination(operands, nullptr), excluded(operands, nullptr),
        bound(steps.size() + 1, 0), values(steps.size()), leaf(leaf) {
    for (std::size_t s = 0; s < steps.size(); ++s) values[s].resize(steps[s].positions.size());
  }

  // Tuples of `operand` in this set are passed over.
  void exclude(int32_t operand, const std::unordered_set<const Tuple*>* tuples) {
    excluded[static_cast<std::size_t>(operand)] = tuples;
  }

  // Walks on from `tuple` bound to the first operand `driver`.
  void from(int32_t driver, Tuple* tuple) {
    combination[static_cast<std::size_t>(driver)] = tuple;
    ++bound[0];
    extend(0);
  }

  // Walks on from the tuples of `given` bound to operands 0 to `count` - 1.
  void fromFirst(const Tuple* const* given, std::size_t count) {
    for (std::size_t j = 0; j < count; ++j) combination[j] = const_cast<Tuple*>(given[j]);
    ++bound[0];
    extend(0);
  }

  // The combinations bound after the first operand (0) and after each step (s + 1).
  const std::vector<int64_t>& boundCounts() const { return bound; }

 private:
  void extend(std::size_t s) {
    if (s == steps.size()) {
      leaf(combination);
      return;
    }
    const Step& step = steps[s];
    std::vector<const TvText*>& key = values[s];
    for (std::size_t k = 0; k < step.sources.size(); ++k) {
      const Column& c = step.sources[k];
      key[k] = combination[static_cast<std::size_t>(c.operand)]->get(c.position);
    }
    const std::unordered_set<const Tuple*>* skip = excluded[static_cast<std::size_t>(step.operand)];
    step.index->forEachMatchOf(key.data(), [&](Tuple* t) {
      if (skip != nullptr && skip->count(t) != 0) return;
      for (const auto& [position, c] : step.checks) {
        if (t->get(position) != combination[static_cast<std::size_t>(c.operand)]->get(c.position)) {
          return;
        }
      }
      combination[static_cast<std::size_t>(step.operand)] = t;
      ++bound[s + 1];
      extend(s + 1);
    });
  }

  const std::vector<Step>& steps;
  std::vector<Tuple*> combination;
  std::vector<const std::unordered_set<const Tuple*>*> excluded;
  std::vector<int64_t> bound;
  std::vector<std::vector<const TvText*>> values;
  Leaf& leaf;
};

// The values of a join's key positions.
struct Key {
  std::array<const TvText*, maxKeyPositions> values{};
  bool operator==(const Key& other) const { return values == other.values; }
};
struct KeyHash {
  std::size_t operator()(const Key& key) const {
    uint64_t h = 0x9e3779b97f4a7c15ULL;
    for (const TvText* v : key.values) {
      h = (h ^ reinterpret_cast<uintptr_t>(v)) * 0xff51afd7ed558ccdULL;
      h ^= h >> 32;
    }
    return static_cast<std::size_t>(h);
  }
};
using KeyCounts = std::unordered_map<Key, int64_t, KeyHash>;

}  // namespace

struct Join::ChainCounts {
  // The stratum's evaluation in which they were counted, and whether `countedChains` lists
  // them.
  int64_t serial = -1;
  bool listed = false;
  // The whole store of every operand, the number of its tuples when last counted, and the
  // number it held when its insertion log began.
  std::vector<AllKeyStore*> stores;
  std::vector<int32_t> marks;
  std::vector<int32_t> bases;
  // Per join i (from 1): the size of its result over the whole stores, the tuples of the
  // result below it per value of its left key, and its right operand's tuples per value of
  // its right key. The size is the sum over the keys of the products of the two counts.
  std::vector<int64_t> sizes;
  std::vector<KeyCounts> below;
  std::vector<KeyCounts> right;
  // Per join i: true when its results are kept, as combinations of operand tuples (`width`
  // each) per value of the key of the join above it (`results`).
  std::vector<bool> keeps;
  std::vector<std::vector<Column>> keptKeys;
  std::size_t width = 0;
  std::vector<std::unordered_map<Key, std::vector<Tuple*>, KeyHash>> results;
};

namespace {

// The counts that hold memory until the stratum's evaluation ends.
std::vector<Join::ChainCounts*>& countedChains() {
  static std::vector<Join::ChainCounts*> chains;
  return chains;
}

// Answers the key of a combination of operand tuples at `columns`.
Key keyOf(const Tuple* const* combination, const std::vector<Column>& columns) {
  Key key;
  for (std::size_t j = 0; j < columns.size(); ++j) {
    key.values[j] = combination[columns[j].operand]->get(columns[j].position);
  }
  return key;
}

// Answers the key of a tuple of a join's right operand at `positions`.
Key keyOf(const Tuple* tuple, const std::vector<int32_t>& positions) {
  Key key;
  for (std::size_t j = 0; j < positions.size(); ++j) key.values[j] = tuple->get(positions[j]);
  return key;
}

// Brings `counts` up to date for the joins of the chain over the whole stores of `body`'s
// operands 0 to `last` (`last` joins): counted anew when they were counted in another
// stratum's evaluation or from other stores, otherwise from the tuples the stores gained
// since. Each join's size grows by its new right tuples times the results below it that
// were there, plus the new results below it times all its right tuples; only the new
// results below a join that is not the last one are made (as combinations of operand
// tuples), to be counted by the key of the join above.
template <class Counts>
void updateCounts(Counts& counts, const ChainBody& body, int32_t last, int64_t serial) {
  const std::size_t n = static_cast<std::size_t>(last) + 1;
  std::vector<AllKeyStore*> stores(body.whole.begin(), body.whole.begin() + static_cast<std::ptrdiff_t>(n));
  bool valid = counts.serial == serial && counts.stores == stores;
  std::vector<const std::vector<Tuple*>*> logs(n, nullptr);
  for (std::size_t j = 0; j < n && valid; ++j) {
    int32_t base = 0;
    logs[j] = &stores[j]->insertionLog(base);
    const int32_t size = stores[j]->size();
    valid = base == counts.bases[j] && size >= counts.marks[j] &&
            static_cast<int64_t>(logs[j]->size()) == static_cast<int64_t>(size) - base;
  }
  // The tuples of every operand that are new to the counts: all of them when counting anew.
  std::vector<std::vector<Tuple*>> gained(n);
  if (!valid) {
    counts.serial = serial;
    counts.stores = stores;
    counts.marks.assign(n, 0);
    counts.bases.assign(n, 0);
    counts.sizes.assign(n, 0);
    counts.below.assign(n, KeyCounts());
    counts.right.assign(n, KeyCounts());
    counts.results.clear();
    counts.results.resize(n);
    counts.keeps.resize(n, false);
    counts.keptKeys.resize(n);
    counts.width = static_cast<std::size_t>(last) + 2;
    for (std::size_t j = 0; j < n; ++j) {
      stores[j]->insertionLog(counts.bases[j]);
      stores[j]->scanUnordered([&gained, j](Tuple* t) { gained[j].push_back(t); });
    }
  } else {
    for (std::size_t j = 0; j < n; ++j) {
      const std::vector<Tuple*>& log = *logs[j];
      gained[j].assign(log.begin() + (counts.marks[j] - counts.bases[j]), log.end());
    }
  }
  for (std::size_t j = 0; j < n; ++j) counts.marks[j] = stores[j]->size();
  // The new results below the current join, as combinations of a tuple per operand of
  // the chain and one for the partner, which they leave unbound.
  const std::size_t width = static_cast<std::size_t>(last) + 2;
  std::vector<Tuple*> fresh;
  for (Tuple* t : gained[0]) {
    fresh.insert(fresh.end(), width, nullptr);
    fresh[fresh.size() - width] = t;
  }
  std::vector<std::unordered_set<const Tuple*>> gainedSets;
  for (std::size_t i = 1; i < n; ++i) {
    const std::vector<Column>& leftKey = body.leftKeys[i];
    const std::vector<int32_t>& rightKey = body.rightKeys[i];
    KeyCounts& below = counts.below[i];
    KeyCounts& right = counts.right[i];
    int64_t& size = counts.sizes[i];
    for (Tuple* o : gained[i]) {
      const Key key = keyOf(o, rightKey);
      const auto found = below.find(key);
      if (found != below.end()) size += found->second;
      ++right[key];
    }
    const std::size_t freshCount = fresh.size() / width;
    for (std::size_t c = 0; c < freshCount; ++c) {
      const Key key = keyOf(&fresh[c * width], leftKey);
      const auto found = right.find(key);
      if (found != right.end()) size += found->second;
      ++below[key];
    }
    if (i + 1 == n && !counts.keeps[i]) break;
    // The new results of this join: the new ones below it with every right tuple, and the
    // old ones below it with the new right tuples.
    std::vector<Tuple*> next;
    const KeyChains& index = stores[i]->unorderedKeyIndex(rightKey);
    std::vector<const TvText*> values(rightKey.size());
    for (std::size_t c = 0; c < freshCount; ++c) {
      Tuple** combination = &fresh[c * width];
      for (std::size_t j = 0; j < leftKey.size(); ++j) {
        values[j] = combination[leftKey[j].operand]->get(leftKey[j].position);
      }
      index.forEachMatchOf(values.data(), [&](Tuple* o) {
        next.insert(next.end(), combination, combination + width);
        next[next.size() - width + i] = o;
      });
    }
    if (valid && !gained[i].empty()) {
      while (gainedSets.size() < i) {
        const std::vector<Tuple*>& g = gained[gainedSets.size()];
        gainedSets.emplace_back(g.begin(), g.end());
      }
      std::vector<int32_t> order = walkOrder(body, static_cast<int32_t>(i), static_cast<int32_t>(i));
      std::vector<Step> steps = makePlan(body, order, stores);
      auto leaf = [&next](const std::vector<Tuple*>& combination) {
        next.insert(next.end(), combination.begin(), combination.end());
      };
      Walk<decltype(leaf)> walk(steps, width, leaf);
      for (std::size_t j = 0; j < i; ++j) walk.exclude(static_cast<int32_t>(j), &gainedSets[j]);
      for (Tuple* o : gained[i]) walk.from(static_cast<int32_t>(i), o);
    }
    if (counts.keeps[i]) {
      auto& kept = counts.results[i];
      const std::vector<Column>& aboveKey = counts.keptKeys[i];
      for (std::size_t c = 0; c < next.size() / width; ++c) {
        Tuple* const* combination = &next[c * width];
        std::vector<Tuple*>& group = kept[keyOf(combination, aboveKey)];
        group.insert(group.end(), combination, combination + width);
      }
    }
    fresh.swap(next);
  }
}

// Answers the result tuple of the chain for one combination of operand tuples, made as the
// joins make it (in the scratch region), or none when a join would drop it.
BasicEvent* chainTuple(const std::vector<Tuple*>& combination, const ChainBody& body,
                       std::size_t joins) {
  auto* result = static_cast<BasicEvent*>(combination[0]);
  for (std::size_t i = 1; i <= joins; ++i) {
    result = static_cast<BasicEvent*>(result->concat_by_number(combination[i], body.kept[i]));
    EventExpressionPrototype* e = result->expression;
    if (e != nullptr && (e->size() == 0 || e->isImpossible())) return nullptr;
  }
  return result;
}

}  // namespace

bool Join::evalFromDelta(std::vector<BasicEvent*>& tuples, const ChainPartner* partner,
                         std::size_t& nominal) {
  if (!BasicEvent::sureDerivations || changingRelations == nullptr || !recursiveRule ||
      !joinPairs::silentEvaluation()) {
    return false;
  }
  // The joins of the chain from the bottom.
  std::vector<Join*> joins;
  for (Relation* node = this; spineJoin(node); node = static_cast<Join*>(node)->left) {
    joins.push_back(static_cast<Join*>(node));
    if (joins.size() + 2 > maxChainOperands) return false;
  }
  std::reverse(joins.begin(), joins.end());
  const auto k = static_cast<int32_t>(joins.size());
  ChainBody body;
  body.kept.push_back(nullptr);
  body.leftKeys.emplace_back();
  body.rightKeys.emplace_back();
  if (!addOperand(body, joins.front()->left)) return false;
  std::vector<Column> layout;
  for (int32_t c = 1; c <= body.current[0]->tupleSize(); ++c) layout.push_back({0, c});
  for (int32_t i = 1; i <= k; ++i) {
    Join* join = joins[static_cast<std::size_t>(i - 1)];
    if (!addOperand(body, join->right) ||
        !addEqualities(body, layout, i, join->leftPositions, join->rightPositions)) {
      return false;
    }
    ARITY_LIST_CLASS* kept = make_inverse(orEmpty(join->rightPositions),
                                          body.current[static_cast<std::size_t>(i)]->tupleSize());
    body.kept.push_back(kept);
    for (int32_t t = 1; t <= kept->count; ++t) layout.push_back({i, kept->positionAt(t)});
  }
  // The operand that reads the step's new tuples: one of the chain's, or the partner's.
  int32_t driver = -1;
  for (int32_t i = 0; i <= k; ++i) {
    if (body.current[static_cast<std::size_t>(i)] != body.whole[static_cast<std::size_t>(i)]) driver = i;
  }
  if (driver < 0 && partner != nullptr && readsNewTuples(partner->node) &&
      addOperand(body, partner->node) &&
      addEqualities(body, layout, k + 1, partner->chainPositions, partner->partnerPositions)) {
    driver = k + 1;
  }
  // With the new tuples in the first join's operands every join of the chain reads them
  // already: the chain is made as before.
  if (driver <= 1) return false;
  const std::size_t chainOperands = static_cast<std::size_t>(k) + 1;
  std::vector<int32_t> order = walkOrder(body, driver, k);
  if (order.empty()) return false;

  PROGRAM& p = program();
  p.algebraJoinTimer.start();
  const int64_t firstNumber = p.nextEventNumber;
  int64_t numbers = 0;
  // The combinations of the chain's operands that the result is made of.
  std::vector<std::vector<Tuple*>> found;
  {
    if (chainCounts == nullptr) {
      chainCounts = new ChainCounts();
      arena::deleteAtDrop(this, chainCounts);
    }
    ChainCounts& counts = *chainCounts;
    // Below the driver every join reads whole stores: its size is counted. The counts cover
    // the whole chain, whichever operand reads the new tuples, so that every evaluation of
    // the rule brings the same counts up to date.
    if (!counts.listed) {
      counts.listed = true;
      countedChains().push_back(&counts);
    }
    // Keeps the results of join `level` from now on, per value of `key`: counted anew, they
    // are all made.
    const auto keep = [&](int32_t level, const std::vector<Column>& key) {
      const auto l = static_cast<std::size_t>(level);
      if (counts.keeps.size() > l && counts.keeps[l]) return;
      counts.keeps.resize(chainOperands, false);
      counts.keptKeys.resize(chainOperands);
      counts.keeps[l] = true;
      counts.keptKeys[l] = key;
      counts.serial = -1;
    };
    if (driver <= k) keep(driver - 1, body.leftKeys[static_cast<std::size_t>(driver)]);
    updateCounts(counts, body, k, keptSerial);
    if (driver == k + 1 && order.size() > 1 &&
        (counts.keeps.size() <= static_cast<std::size_t>(k) || !counts.keeps[static_cast<std::size_t>(k)]) &&
        counts.sizes[static_cast<std::size_t>(k)] <
            static_cast<int64_t>(body.whole[static_cast<std::size_t>(order[1])]->size())) {
      // The chain's result is smaller than the store a walk from the partner would look into
      // first: it is kept per value of the partner's key instead.
      keep(k, body.leftKeys[static_cast<std::size_t>(k) + 1]);
      updateCounts(counts, body, k, keptSerial);
    }
    for (int32_t i = 1; i < std::min(driver, k + 1); ++i) {
      numbers += counts.sizes[static_cast<std::size_t>(i)];
    }
    nominal = static_cast<std::size_t>(counts.sizes[static_cast<std::size_t>(k)]);
  }
  if (driver == k + 1 && chainCounts->keeps.size() > static_cast<std::size_t>(k) &&
      chainCounts->keeps[static_cast<std::size_t>(k)]) {
    // The kept results that meet a partner tuple, each key once.
    const ChainCounts& counts = *chainCounts;
    const auto& kept = counts.results[static_cast<std::size_t>(k)];
    const std::vector<int32_t>& key = body.rightKeys[static_cast<std::size_t>(k) + 1];
    const std::size_t width = counts.width;
    std::unordered_set<Key, KeyHash> seen;
    body.current[static_cast<std::size_t>(driver)]->scanUnordered([&](Tuple* t) {
      const Key values = keyOf(t, key);
      if (!seen.insert(values).second) return;
      const auto group = kept.find(values);
      if (group == kept.end()) return;
      for (std::size_t c = 0; c < group->second.size(); c += width) {
        found.emplace_back(group->second.begin() + static_cast<std::ptrdiff_t>(c),
                           group->second.begin() + static_cast<std::ptrdiff_t>(c + chainOperands));
      }
    });
  } else if (driver == k + 1) {
    std::vector<Step> steps = makePlan(body, order, body.current);
    // Each combination once, however many partner tuples it meets.
    std::unordered_set<std::string> seen;
    auto leaf = [&](const std::vector<Tuple*>& combination) {
      std::string key(reinterpret_cast<const char*>(combination.data()), chainOperands * sizeof(Tuple*));
      if (seen.insert(std::move(key)).second) {
        found.emplace_back(combination.begin(), combination.begin() + static_cast<std::ptrdiff_t>(chainOperands));
      }
    };
    Walk<decltype(leaf)> walk(steps, body.current.size(), leaf);
    body.current[static_cast<std::size_t>(driver)]->scanUnordered([&](Tuple* t) { walk.from(driver, t); });
  } else {
    // Only the results that meet a tuple of the partner are handed over, when the partner
    // is a stored relation in memory.
    const KeyChains* partnerIndex = nullptr;
    std::vector<Column> partnerKey;
    std::vector<const TvText*> partnerValues;
    if (partner != nullptr && addOperand(body, partner->node) &&
        addEqualities(body, layout, k + 1, partner->chainPositions, partner->partnerPositions)) {
      partnerKey = body.leftKeys.back();
      partnerIndex = &body.current.back()->unorderedKeyIndex(body.rightKeys.back());
      partnerValues.resize(partnerKey.size());
    }
    auto leaf = [&](const std::vector<Tuple*>& combination) {
      if (partnerIndex != nullptr) {
        for (std::size_t j = 0; j < partnerKey.size(); ++j) {
          const Column& c = partnerKey[j];
          partnerValues[j] = combination[static_cast<std::size_t>(c.operand)]->get(c.position);
        }
        if (!partnerIndex->hasMatchOf(partnerValues.data())) return;
      }
      found.emplace_back(combination.begin(), combination.begin() + static_cast<std::ptrdiff_t>(chainOperands));
    };
    AllKeyStore* driverStore = body.current[static_cast<std::size_t>(driver)];
    {
      // Each new tuple of the driver with the kept results below it that meet it, then on
      // up the chain: the operands 0 to driver + j are bound after the j-th step.
      std::vector<int32_t> upward;
      for (int32_t j = 0; j <= k; ++j) upward.push_back(j);
      std::vector<Step> steps =
          makePlan(body, upward, body.current, static_cast<std::size_t>(driver) + 1);
      Walk<decltype(leaf)> walk(steps, chainOperands, leaf);
      const ChainCounts& counts = *chainCounts;
      const auto& kept = counts.results[static_cast<std::size_t>(driver - 1)];
      const std::vector<int32_t>& key = body.rightKeys[static_cast<std::size_t>(driver)];
      const std::size_t width = counts.width;
      std::vector<Tuple*> combination(width, nullptr);
      driverStore->scanUnordered([&](Tuple* t) {
        const auto group = kept.find(keyOf(t, key));
        if (group == kept.end()) return;
        for (std::size_t c = 0; c < group->second.size(); c += width) {
          std::copy(group->second.begin() + static_cast<std::ptrdiff_t>(c),
                    group->second.begin() + static_cast<std::ptrdiff_t>(c + width),
                    combination.begin());
          combination[static_cast<std::size_t>(driver)] = t;
          walk.fromFirst(combination.data(), static_cast<std::size_t>(driver) + 1);
        }
      });
      for (int32_t s = driver; s <= k; ++s) {
        numbers += walk.boundCounts()[static_cast<std::size_t>(s - driver)];
      }
      nominal = static_cast<std::size_t>(walk.boundCounts().back());
    }
  }
  p.algebraJoinTimer.stop();
  noteWork(static_cast<int64_t>(found.size()));

  // The result tuples, made as the joins would make them, in the order of the result
  // store's scan.
  AtomicEventSet::empty();
  BasicEvent::sureEvent();
  arena::enterScratch();
  for (const std::vector<Tuple*>& combination : found) {
    if (BasicEvent* t = chainTuple(combination, body, joins.size())) tuples.push_back(t);
  }
  arena::leaveScratch();
  const auto keyOrder = [](BasicEvent* a, BasicEvent* b) { return a->compare(*b) < 0; };
  if (!std::is_sorted(tuples.begin(), tuples.end(), keyOrder)) {
    std::sort(tuples.begin(), tuples.end(), keyOrder);
  }
  // The event numbers the joins would have taken are passed over.
  p.nextEventNumber = firstNumber + numbers;
  BasicEvent::noteChange();
  // As after the chain's evaluation: no join of it holds tuples, none counts as evaluated.
  joins.pop_back();
  releaseChain(joins);
  init();
  evaluatedInRound = evaluationRound;
  forgetEvaluation();
  return true;
}

void Join::dropChainCounts() {
  for (ChainCounts* counts : countedChains()) {
    const std::vector<bool> keeps = counts->keeps;
    const std::vector<std::vector<Column>> keptKeys = counts->keptKeys;
    *counts = ChainCounts();
    // What the chain keeps is still kept in the next evaluation, counted anew.
    counts->keeps = keeps;
    counts->keptKeys = keptKeys;
  }
  countedChains().clear();
}
