#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "foundation/chunkedArray.h"
#include "foundation/hashtableDEF.h"
#include "relations/externalJoinDEF.h"
#include "relations/relationDEF.h"

class ARITY_LIST_CLASS;
class ATOM_CONDITION;
class BasicEvent;
class EventExpressionPrototype;
class EventSet;
class Join;
class Tuple;
class TupleStorage;
class TupleStoreSet;

// Answers `positions`, or a shared empty list for none.
ARITY_LIST_CLASS* orEmpty(ARITY_LIST_CLASS* positions);

// Answers the positions 1 to `arity` that are not in `positions`, ascending: the right
// columns a join appends to a left tuple.
ARITY_LIST_CLASS* make_inverse(ARITY_LIST_CLASS* positions, int32_t arity);

// The relation verbose levels of the nodes' traces.
inline constexpr int operatorLineLevel = 1;      // one line per evaluated node
inline constexpr int operatorTuplesLevel = 2;    // operands and result
inline constexpr int joinStrategyLevel = 3;      // the joins' strategy notes
inline constexpr int unionBenchLevel = 6;        // the union bench
inline constexpr int operatorStatisticsLevel = 7;  // the statistics lines

// The line of 35 dashes that ends a node's result trace.
inline constexpr std::string_view operatorDashes = "-----------------------------------";

// The base of every algebra node. A node is a Relation with its own tuple store, which it
// recomputes on every `eval` after evaluating its operands, so one node can be evaluated
// again and again during a fixed-point computation. Nodes share their operands, conditions
// and position lists by reference; the optimiser moves them between nodes. An operand whose
// result is empty always gives the node an empty result of its own evaluation.
//
// Trace lines of the nodes (levels of "relation") go straight to the screen without the
// control's indentation.
class Operator : public Relation {
 public:
  TV_OBJECT_NEW(Operator)

  bool givesBackItsStore() const override { return true; }

  // Prints " =", the node's result and the dashes at level 2 of "relation", after evaluation.
  void traceResult();

  // Answers true when the node has been evaluated in the evaluation that is running (the
  // outermost `eval` and everything it evaluates), so that its store holds what evaluating
  // it again would compute.
  bool evaluatedNow() const { return evaluatedInRound == evaluationRound && evaluationDepth > 0; }

  // Makes `evaluatedNow` false until the node's next evaluation: its store holds the result
  // of a changed condition.
  void forgetEvaluation() { evaluatedInRound = -1; }

 protected:
  // Marks one `eval` of `node`: the outermost one starts a new evaluation round, and the
  // node counts as evaluated in the round when its `eval` returns, by whatever path.
  class EvaluationScope {
   public:
    explicit EvaluationScope(Operator* node) : node(node) {
      if (evaluationDepth++ == 0) ++evaluationRound;
    }
    ~EvaluationScope() {
      node->evaluatedInRound = evaluationRound;
      --evaluationDepth;
    }
    EvaluationScope(const EvaluationScope&) = delete;
    EvaluationScope& operator=(const EvaluationScope&) = delete;

   private:
    Operator* node;
  };

  // Counts the outermost evaluations; the round of the running one.
  static inline int64_t evaluationRound = 0;
  // The number of `eval` calls of nodes under way.
  static inline int32_t evaluationDepth = 0;
  // The round of the node's last evaluation; -1 before the first.
  int64_t evaluatedInRound = -1;

  // The answer of the node's first `optimize`. The translator shares subtrees (a relation's
  // equation holds its rules' expressions, a partial negation reads the body twice), so a
  // node reached again answers what it answered before instead of being rewritten twice.
  Relation* optimised = nullptr;

  // Optimises the expression rooted at `start` as the recursion of the selections' and the
  // binary nodes' `optimize` would, in a loop down the left operands: a long rule body is a
  // chain of joins as long as the body, with a pushed selection at every link when it has a
  // comparison. Answers what replaces `start`.
  static Relation* optimizeLeftSpine(Relation* start);
};

// A node with one operand.
class UnaryOperator : public Operator {
 public:
  // The input expression.
  Relation* operand = nullptr;

  TV_OBJECT_NEW(UnaryOperator)

  // Prints the indentation, the node's own line, then the operand at `indentation` + 2 (the
  // line "  ERROR!" after the indentation when the operand is missing).
  void display(std::ostream& out = screen(), int indentation = 0) override;

  // Evaluates the operand; a subclass then computes its own part.
  void eval() override;

  // Answers the operand's prediction.
  bool will_be_empty() override;

  // Replaces the operand by its own answer; answers the node itself.
  Relation* replaceIDBs(BaseRelationList* relations, DeltaList* deltas) override;

  // Appends the operand's leaves.
  void getLeafs(BaseRelationList* list) override;

 protected:
  // Prints the node's own line with its line end; nothing for the base.
  virtual void displayLine(std::ostream& out);

  // Answers true when a tuple with the values of `values` (none: the node's one empty tuple
  // `held`) need not be made: in an evaluation in which every event is certain it would
  // merge by OR into an equal tuple the node holds and knows to hold, which changes nothing
  // (see BasicEvent::makeOr). The tuple's event number is taken as its making would take it.
  bool mergesIntoHeld(Tuple* values, BasicEvent* held);

  // What the last evaluation of a projecting node read and made (see `extendsResult`).
  struct LastResult {
    TupleStoreSet* readStore = nullptr;
    int32_t readCount = -1;
    TupleStoreSet* resultStore = nullptr;
    int32_t resultCount = -1;
  };
  // Answers true when a projecting node's evaluation may add to its store instead of making
  // a new one: in an evaluation in which every event is certain and nothing is traced, its
  // operand, a stored relation (or one read through a delta relation), reads the same
  // in-memory store as in the last evaluation `last` with more tuples (a store never loses
  // one), nobody else holds the node's store, which has as many tuples as that evaluation
  // left, and every one of them is a derived tuple of the node's own known to hold. A rule
  // of the naive step that projects a relation growing every step so keeps each projected
  // tuple once instead of making all of them again.
  bool extendsResult(const LastResult& last);
  // While a node extends its store (see `extendsResult`): answers true when the tuple it
  // would make next, with the values of `values`, is a stored tuple of an earlier evaluation
  // (numbered below `firstNumber`) that it has not met yet in this one. That tuple, which
  // holds, then stands for the one that would be made and takes its event number.
  bool keepsStoredTuple(Tuple* values, int64_t firstNumber);
  // Records in `last` what the evaluation just ended read and made.
  void noteResult(LastResult& last);
};

// A node with two operands.
class BinaryOperator : public Operator {
 public:
  // The two input expressions.
  Relation* left = nullptr;
  Relation* right = nullptr;

  TV_OBJECT_NEW(BinaryOperator)

  // Prints the indentation, the node's own line, then the left and the right operand at
  // `indentation` + 2 ("  ERROR!" for a missing one).
  void display(std::ostream& out = screen(), int indentation = 0) override;

  // Replaces both operands, left first, by their own answers; answers the node itself.
  Relation* replaceIDBs(BaseRelationList* relations, DeltaList* deltas) override;

  // Appends the left operand's leaves, then the right operand's.
  void getLeafs(BaseRelationList* list) override;

  // Optimises the left operand, then the right one, then records the class's index hints on
  // them; answers the node itself.
  Relation* optimize() override;

  // The two steps of `optimize` around the optimisation of the lowest left operand (see
  // Operator::optimizeLeftSpine): marks the node and the binary nodes down its left operands
  // not optimised yet, answering them top first; then optimises their right operands from
  // the bottom up, recording each node's index hints.
  std::vector<BinaryOperator*> optimizeChain();
  static void optimizeRights(const std::vector<BinaryOperator*>& chain);

 protected:
  // Prints the node's own line with its line end; nothing for the base.
  virtual void displayLine(std::ostream& out);

  // Records the index hints of the class on the optimised operands; nothing for the base.
  virtual void insertIndexHints() {}

  // Asks the left operand for an index on each of `leftKeys` and the right one on each of
  // `rightKeys` (none given: no index); the hints of both joins.
  void indexJoinKeys(ARITY_LIST_CLASS* leftKeys, ARITY_LIST_CLASS* rightKeys);

  // The part of both joins' evaluation that external operands change, over the primary
  // trees of the evaluated operands. Without join positions (a product) external operands
  // are read into memory, once each (once for both when they are one store), and the trees
  // become the copies'. With positions, one external operand gives the index join and two
  // the work-tree join, whose pairs go to `sink` (`quietWhenRightLocal` as for
  // `externalIndexJoin`). Answers true when a strategy ran, so that the caller joins no
  // further.
  bool joinExternalOperands(TupleStorage*& leftTree, TupleStorage*& rightTree,
                            ARITY_LIST_CLASS* leftKeys, ARITY_LIST_CLASS* rightKeys,
                            PairSink& sink, bool quietWhenRightLocal);
};

// Keeps the operand's tuples that satisfy `condition`. The stored tuples are the operand's
// own tuple objects, their events unchanged; the condition answers from the operand store's
// index trees, so the operand is never scanned.
class Selection : public UnaryOperator {
 public:
  // A comparison or a CONJUNCTION_CONDITION.
  ATOM_CONDITION* condition = nullptr;

  Selection() = default;
  Selection(Relation* input, ATOM_CONDITION* selectionCondition)
      : condition(selectionCondition) {
    operand = input;
  }

  TV_OBJECT_NEW(Selection)

  // Evaluates the operand, then selects. Traced at levels 1 and 2; level 7 prints the
  // statistics line " DPAS:".
  void eval() override;

  // Answers the operand's arity (the node's own field is never set).
  int32_t get_Arity() override;

  // Pushes the condition into a join below (answering the join when all of it went down),
  // or merges it into a selection below (answering that one); then optimises the operand
  // and asks it for an index on each of its columns. Traced at level 15 of "relation".
  Relation* optimize() override;

  // The two steps of `optimize` around the operand's optimisation (see Operator::
  // optimizeLeftSpine): marks the node and pushes or merges the condition, answering what
  // replaces the node; then takes `optimisedOperand` as operand and asks it for the indexes.
  Relation* optimizeBefore();
  void optimizeAfter(Relation* optimisedOperand);

 protected:
  // "select (", the condition, ") I:(", the index list, ")".
  void displayLine(std::ostream& out) override;

 private:
  // Pushes the condition into the operands of `join`; answers the join when every member
  // went down, the selection itself otherwise.
  Relation* makeJoin(Join* join);
  // Pushes one comparison that tests a single column into the operands of `join`.
  void pushComparison(ATOM_CONDITION* comparison, Join* join);
  // Puts a copy of `comparison` testing the right operand's column `rightColumn` over the
  // right operand of `join`.
  static void doPushRight(ATOM_CONDITION* comparison, Join* join, int32_t rightColumn);
  // Merges the condition into `inner`'s; answers `inner`.
  Relation* cat_sel(Selection* inner);
};

// Keeps the operand's values at `columns`, in list order; tuples that become equal are
// merged by OR of their events. A projection onto all columns in order shares the operand's
// store; onto no column it holds one empty tuple whose event is the OR of all operand
// events.
class Projection : public UnaryOperator {
 public:
  // The 1-based positions kept, in output order; empty for a projection onto no column.
  ARITY_LIST_CLASS* columns = nullptr;
  // Keeps only which value combinations occur: every projected tuple is sure (probability
  // 1, no event of its own). Set by the body translation for the key side of a negation,
  // whose events the join back to the body supplies.
  bool sureTuples = false;
  // The relation whose semi-naive union with rule weight 1.0 takes this node's result next;
  // the evaluator sets it around `eval`, none otherwise. In an evaluation in which every
  // event is certain (see BasicEvent::sureDerivations), a projection over a join then makes
  // no tuple for a derivation of a tuple that relation already stores and knows to hold (or
  // that a deterministic relation stores), as the union would keep nothing of it.
  BaseRelation* unionTarget = nullptr;
  // An existence test that a join reads: a projection onto no column of a stored relation,
  // made by the body translation for a literal whose variables nothing else needs. While a
  // semi-naive step runs untraced, its one tuple is kept from the previous evaluation in the
  // same stratum when the relation is not one the stratum changes and its store is the same
  // with as many tuples: the test changes only in a step in which its relation can change.
  bool existenceTest = false;

  Projection() = default;
  Projection(Relation* input, ARITY_LIST_CLASS* keptColumns) : columns(keptColumns) {
    operand = input;
  }

  TV_OBJECT_NEW(Projection)

  // Evaluates the operand, then projects. Traced at levels 1 and 2; level 7 prints the
  // "DPAP:" statistics block. A projection onto sure tuples reads the store of an operand
  // node evaluated already in the running evaluation (the body that a partial negation
  // joins back to) instead of evaluating it again, unless "relation" or "event" traces. In an
  // evaluation in which every event is certain, a projection over a join reads the join's
  // pairs as they are found (see Join::evalPairs) and makes a tuple only for a derivation
  // that may change what is stored; the tuples it keeps, their events and their numbers,
  // and the next event number afterwards, are those the join's result would have given.
  void eval() override;

  // Answers the length of `columns`.
  int32_t get_Arity() override;

  // Answers the operand when the projection keeps all its columns in order; fuses a
  // projection over a selection into a ProjectSelect and over a join into a ProJoin;
  // optimises the operand and drops its index hints. A projection onto sure tuples is kept
  // as it is, only its operand is optimised. Traced at level 15 of "evaluator".
  Relation* optimize() override;

 protected:
  // "project (", the columns, ") I:(", the index list, ")".
  void displayLine(std::ostream& out) override;

 private:
  // Stores one sure tuple per distinct combination of the values at `columns` of the
  // tuples of `first`.
  void projectSure(TupleStorage* first);
  // What the last evaluation read and made (see UnaryOperator::extendsResult).
  LastResult last;
  // Answers true when `eval` takes the operand's store as it stands (see there).
  bool readsEvaluatedOperand();
  // Answers true when `eval` projects the pairs of its operand join (see there).
  bool projectsJoinPairs();
  // For an existence test (see there): answers true when the store holds the result of an
  // evaluation of the running stratum over the operand's store as it is; the stratum, the
  // store and its size of that evaluation.
  bool keepsExistence();
  void noteExistence();
  int64_t existenceSerial = -1;
  TupleStoreSet* existenceSource = nullptr;
  int32_t existenceCount = -1;
  // Projects the pairs of the operand join; answers false when the join was evaluated as
  // usual instead, its store holding the result to project.
  bool projectJoinPairs();
};

// A selection and a projection in one node (built by the optimiser): the condition is
// applied first, then the selected tuples are projected onto `columns`.
class ProjectSelect : public UnaryOperator {
 public:
  ATOM_CONDITION* condition = nullptr;
  ARITY_LIST_CLASS* columns = nullptr;

  ProjectSelect() = default;
  ProjectSelect(Relation* input, ATOM_CONDITION* selectionCondition,
                ARITY_LIST_CLASS* keptColumns)
      : condition(selectionCondition), columns(keptColumns) {
    operand = input;
  }

  TV_OBJECT_NEW(ProjectSelect)

  // Evaluates the operand, then selects and projects. Traced at levels 1, 2 and 7.
  void eval() override;

  // Answers the length of `columns`.
  int32_t get_Arity() override;

 protected:
  // "projectselect (", the columns, ")(", the condition, ") I:(", the index list, ")".
  void displayLine(std::ostream& out) override;

 private:
  // Answers true when the node's store holds what evaluating it again would make, and takes
  // the event numbers that evaluation would take: in an evaluation in which every event is
  // certain, its operand, a stored relation (or one read through a delta relation), reads
  // the same in-memory store as in the last evaluation with as many tuples (a store never
  // loses one), and nobody else holds the node's store, which has as many tuples as that
  // evaluation left, all still derived tuples of the node's own. A rule body evaluated in every step of a stratum so makes its
  // selections of the relations that the stratum does not change once.
  bool keepsLastResult();

  // What the last evaluation read and made, and the event numbers it took.
  LastResult last;
  int64_t numbersTaken = 0;
};

// The union of two operands: tuples on both sides merge by OR of their events. The node's
// store is the left or the right operand's store (shared) when the other side is empty, and
// otherwise a copy of the larger side's store with the smaller side's tuples inserted.
class Union : public BinaryOperator {
 public:
  Union() = default;
  Union(Relation* leftInput, Relation* rightInput) {
    left = leftInput;
    right = rightInput;
  }

  TV_OBJECT_NEW(Union)

  // Evaluates left, then right, then unites. Traced at levels 1, 2 and 6.
  void eval() override;

  // Answers true when both operands predict an empty result (left first).
  bool will_be_empty() override;

 protected:
  // "union".
  void displayLine(std::ostream& out) override;
  // An index on column 1 of each operand.
  void insertIndexHints() override;
};

// The difference: every left tuple, with the event left AND NOT right when an equal tuple
// is on the right, dropped only when that event is impossible (a sure right tuple). The
// result tuples are copies; the operands' tuples are never changed.
class Difference : public BinaryOperator {
 public:
  Difference() = default;
  Difference(Relation* leftInput, Relation* rightInput) {
    left = leftInput;
    right = rightInput;
  }

  TV_OBJECT_NEW(Difference)

  // Evaluates left and, when it holds tuples, right; then subtracts. Traced at level 2.
  void eval() override;

  // Answers the left operand's arity.
  int32_t get_Arity() override;

  // Answers the left operand's prediction.
  bool will_be_empty() override;

 protected:
  // "difference".
  void displayLine(std::ostream& out) override;
  // An index on column 1 of each operand.
  void insertIndexHints() override;
};

// The join of two operands on equal values at paired positions: each matching pair gives
// one new tuple holding all left values followed by the right values at the positions that
// are not join positions, whose event is the AND of both events. Two empty position lists
// make it the cartesian product. In memory it is a hash join whose smaller operand is hashed
// into 2047 buckets.
class Join : public BinaryOperator {
 public:
  // Join positions of the left operand, paired in order with those of the right operand.
  ARITY_LIST_CLASS* leftPositions = nullptr;
  ARITY_LIST_CLASS* rightPositions = nullptr;

  // The number of buckets of the join's hash tables.
  static constexpr int32_t joinBuckets = 2047;

  // A hash table of tuples over the join positions of the operand whose tuples it holds.
  class TupleHash : public Hashtable<Tuple> {
   public:
    // The join positions of the hashed operand.
    ARITY_LIST_CLASS* hashPositions = nullptr;

    TV_OBJECT_NEW(TupleHash)

    // 2047 buckets.
    void rangeInitial() override;
    // The tuple's hash over `hashPositions`: its non-negative remainder modulo 2047, plus 1.
    int32_t hashFunction(Tuple* tuple) override;
    // Tuple equality.
    bool equal(Tuple* a, Tuple* b) override;
    // The tuple's display.
    void displayElement(Tuple* tuple) override;
  };

  Join() = default;
  Join(Relation* leftInput, Relation* rightInput, ARITY_LIST_CLASS* leftJoinPositions,
       ARITY_LIST_CLASS* rightJoinPositions)
      : leftPositions(leftJoinPositions), rightPositions(rightJoinPositions) {
    left = leftInput;
    right = rightInput;
  }

  TV_OBJECT_NEW(Join)

  // While a semi-naive step evaluates the rules of a stratum: the relations they head, whose
  // stores and events change from step to step; none otherwise. `keptSerial` counts the
  // strata so evaluated; a chain kept in one is not handed over in another (see evalInto).
  static inline const std::unordered_set<BaseRelation*>* changingRelations = nullptr;
  static inline int64_t keptSerial = 0;

  // While a semi-naive step evaluates a rule that reads a relation of its own stratum: the
  // rule is evaluated again in the next step.
  static inline bool recursiveRule = false;

  // Answers true when a hash join that builds its table over `node` reads the key index of
  // the node's store instead (see AllKeyStore::keyIndex): while a semi-naive step evaluates
  // a recursive rule, for the whole in-memory store of a stored relation, which only grows
  // from step to step and is read by the same joins in every step.
  static bool keepsKeyIndex(Relation* node);

  // Evaluates both operands and fills the node's own store with the join result; an operand
  // predicted or found empty leaves the node with an empty store. Traced at levels 1, 2 and
  // 3 (and the tuple hash at 4).
  void eval() override;

  // Answers left arity + right arity - the number of join positions.
  int32_t get_Arity() override;

  // Answers true when either operand predicts an empty result (left first).
  bool will_be_empty() override;

  // Combines one candidate pair: `insertNewTuple` when the values agree at every pair of
  // join positions. The right tuple comes first.
  void mergeTuples(BasicEvent* rightTuple, BasicEvent* leftTuple);

  // Builds the result tuple of a matching pair and stores it, unless its event is
  // impossible. The right tuple comes first. Only during `eval`; nothing otherwise.
  void insertNewTuple(BasicEvent* rightTuple, BasicEvent* leftTuple);

  // The cartesian product of the two primary trees of the running evaluation; nothing
  // outside `eval`.
  void product();

  // Evaluates the node for a project-join that reads its result once: the result tuples go
  // to `tuples` in the order a scan of the node's store delivers them, and the node's store
  // is left empty. Answers false when the node was evaluated as usual instead (a product,
  // the special case, an external operand), its store holding the result. Answering true,
  // the tuples and those of the joins below lie in the arena's scratch region (see
  // arena::enterScratch), valid until the caller rewinds it to a mark taken before the call;
  // or they are the result kept from an earlier evaluation of the same step's stratum, while
  // nothing is traced: when every operand of the chain is a stored relation that the
  // stratum's rules do not change (or a deterministic one, whose tuples are all sure) and no
  // operand's store has changed its tuple count since, the chain would make the same tuples
  // of the same events again. A chain that the project-join reads beside a relation the
  // stratum changes (`besideChanging`), which the next step asks for again, keeps its result
  // in the region for the run (arena::keepScratch); from then on it is handed over, and the
  // event numbers its evaluation took are passed over. A chain over a deterministic relation
  // that the stratum derives (a magic relation) is kept only once two evaluations found the
  // same operands: until the relation stops growing, each step's result would be kept anew.
  //
  // While every event is certain (see BasicEvent::sureDerivations), nothing is traced and the
  // chain reads the new tuples of a semi-naive step (a delta relation reading its delta) in
  // one of its operands or in its project-join's `partner`, the chain's result is found from
  // those tuples through the key indexes of the other operands' stores instead of being made
  // from the whole stores: the joins below the delta operand are counted, not made (their
  // counts kept from step to step and brought up to date from the tuples their operands
  // gained since), and with the partner's delta only the result tuples that meet one of its
  // tuples are handed over. `nominal` (when given) receives the number of tuples of the whole
  // result; the tuples handed over are those of it, in the same order, and the event numbers
  // the whole chain would have taken are passed over.
  struct ChainPartner {
    // The project-join's right operand, and the positions in the chain's result and in the
    // operand on which it is joined, paired in order.
    Relation* node = nullptr;
    ARITY_LIST_CLASS* chainPositions = nullptr;
    ARITY_LIST_CLASS* partnerPositions = nullptr;
  };
  // The sizes of the joins of a chain over the whole stores of its operands, as `evalInto`
  // last brought them up to date, and what they were counted from.
  struct ChainCounts;
  bool evalInto(std::vector<BasicEvent*>& tuples, bool besideChanging = false,
                const ChainPartner* partner = nullptr, std::size_t* nominal = nullptr);

  // Gives back the memory of the counts and results that `evalInto` kept for the chains in
  // the stratum's evaluation that has ended (see AllKeyStore::dropKeyIndexes).
  static void dropChainCounts();

  // Evaluates the node as `eval` does for a project-join that reads its result once, every
  // join of its chain (this one and the joins below it, each the left operand of the next)
  // making its in-memory result tuples in the arena's scratch region; answers the joins of
  // the chain. Their stores hold those tuples until `releaseChain`, which must come before
  // the region is rewound below a mark taken before the call.
  std::vector<Join*> evalInScratch();
  // Evaluates the operands of a chain's join, the joins below it in the scratch region
  // (listed in `below`), and starts the node's evaluation. Answers false when the result is
  // empty; otherwise the operands' trees are set.
  bool evalOperands(std::vector<Join*>& below, TupleStorage*& leftTree, TupleStorage*& rightTree);

  // Empties the stores of the joins of `chain` (see evalInScratch) and makes them count as
  // not evaluated, so that a node that reads one evaluates it again.
  static void releaseChain(const std::vector<Join*>& chain);

  // Takes the result pairs of `evalPairs`.
  class ResultPairs : public PairSink {
   public:
    // Runs once, before the first pair, with the right positions that are not join
    // positions: a result holds the left tuple's values, then the right one's at these.
    // `leftTree` is none when the pairs come in the order of the result tuples in the
    // join's store (each left tuple in scan order with its right partners in theirs);
    // otherwise it is the left operand's primary tree, and the pairs come per right tuple in
    // scan order, each with its left partners in the tree's scan order.
    virtual void start(ARITY_LIST_CLASS* keptRight, TupleStorage* leftTree) = 0;
    // Runs after the last pair, while the tuples of the pairs are still valid.
    virtual void end() = 0;
  };

  // Evaluates the node for a projection that reads each result tuple once, without making
  // it: every matching pair goes to `sink`, in the order of the project-join's hash join
  // (see ResultPairs::start), and the node's store is left empty. No event number is taken
  // for the results; the sink takes them. The joins below make their results in the arena's
  // scratch region, which is rewound (their stores emptied) before the answer, so the sink
  // keeps nothing of the left tuples but copies. Answers false when the node was evaluated
  // as usual instead (a product, the special case, an external operand), its store holding
  // the result.
  bool evalPairs(ResultPairs& sink);

 protected:
  // "join (", the left positions, " / ", the right positions, ") I:(", the index list, ")".
  void displayLine(std::ostream& out) override;
  // An index on each left join position of the left operand, then on each right one of the
  // right operand.
  void insertIndexHints() override;

 private:
  // Answers true when `node` is a join of exactly this class: a link of a chain of joins.
  static bool spineJoin(Relation* node);
  // Counts the outermost `will_be_empty` calls of joins; the number of them under way.
  static inline int64_t emptinessWalk = 0;
  static inline int32_t emptinessWalkDepth = 0;
  // The arity once computed with both operands present; -1 before.
  int32_t knownArity = -1;
  // The result of a chain kept for `evalInto`, and what it was made from.
  struct KeptChain;
  KeptChain* keptChain = nullptr;
  // This chain's counts for `evalInto`; none before its first evaluation from new tuples.
  ChainCounts* chainCounts = nullptr;
  // The part of `evalInto` that finds the result from the new tuples of a step (see there);
  // answers false, having evaluated nothing, when the chain or its partner does not read
  // them or an operand is not an in-memory store of a stored relation.
  bool evalFromDelta(std::vector<BasicEvent*>& tuples, const ChainPartner* partner,
                     std::size_t& nominal);
  // Answers true, with the store and tuple count of every operand of the chain in order,
  // when a semi-naive step runs untraced and every operand may keep its result (see
  // evalInto); `growing` tells whether one of them is a deterministic relation that the
  // stratum's rules derive.
  bool unchangingOperands(std::vector<std::pair<TupleStoreSet*, int32_t>>& operands,
                          bool& growing);
  // The result tuples are made in the arena's scratch region: set while a join of a chain
  // that `evalInScratch` evaluates pairs its operands in memory; only the next join of the
  // chain or the project-join above reads them.
  bool scratchResults = false;
  // `eval`; with `scratch`, every join of the chain below this one and this one make their
  // in-memory results in the scratch region (see scratchResults).
  void evalChain(bool scratch);
  // The walk in which the join last answered `will_be_empty`, and its answer then.
  int64_t predictedInWalk = -1;
  bool predictedEmpty = false;
  // The part of `eval` after the left operand was evaluated: evaluates the right operand and
  // joins, or leaves the node empty when an operand holds no tuple.
  void joinOperands(bool scratch);
  // Answers 1 when the left operand, 2 when the right one is the only external project-select
  // of a join with positions (the special case, which evaluates it once per key); else 0.
  int externalSelectSide();

  // The state of one evaluation.
  struct JoinState {
    // The right positions that are not join positions, ascending: the right values appended
    // to a left tuple.
    ARITY_LIST_CLASS* keptRight = nullptr;
    TupleStoreSet* leftStore = nullptr;
    TupleStoreSet* rightStore = nullptr;
    TupleStorage* leftTree = nullptr;
    TupleStorage* rightTree = nullptr;
  };

  // Joins the two evaluated, non-empty operands into the node's store.
  void joinEvaluated(JoinState& evaluation, bool scratch = false);
  // The special case over a project-select of an external relation (`externalSelect`, the
  // left operand when `externalIsLeft`): one request per distinct key of the other operand.
  void selectJoin(JoinState& evaluation, ProjectSelect* externalSelect, bool externalIsLeft);
  // The hash join of the two primary trees.
  void hashJoin();
  // The hash join through two TupleHash tables, run when its traces are on.
  void tracedHashJoin(bool leftBuilt);
  // The same pairs in the same order, matched through an exact-key map.
  void keyedHashJoin(bool leftBuilt);

  JoinState* state = nullptr;
};

// A join whose result is projected in the same step (built by the optimiser from a
// projection over a join): each matching pair gives one tuple holding only the `columns` of
// the full join tuple (the left values, then the right values not at join positions), copied
// straight from the two tuples, with the AND of both events. The strategies are the join's.
class ProJoin : public BinaryOperator {
 public:
  // The positions of the full join tuple kept, in result order.
  ARITY_LIST_CLASS* columns = nullptr;
  // Join positions of the left operand, paired in order with those of the right operand.
  ARITY_LIST_CLASS* leftPositions = nullptr;
  ARITY_LIST_CLASS* rightPositions = nullptr;

  // The join's hash table, timing each bucket computation on `hashTimeToHash`.
  class TupleHash : public Join::TupleHash {
   public:
    TV_OBJECT_NEW(TupleHash)

    int32_t hashFunction(Tuple* tuple) override;
  };

  ProJoin() = default;
  ProJoin(Relation* leftInput, Relation* rightInput, ARITY_LIST_CLASS* leftJoinPositions,
          ARITY_LIST_CLASS* rightJoinPositions, ARITY_LIST_CLASS* keptColumns)
      : columns(keptColumns),
        leftPositions(leftJoinPositions),
        rightPositions(rightJoinPositions) {
    left = leftInput;
    right = rightInput;
  }

  TV_OBJECT_NEW(ProJoin)

  // The relation whose semi-naive union with rule weight 1.0 takes this node's result next;
  // the evaluator sets it around `eval`, none otherwise. While no trace can show them, the
  // derivations of a tuple that relation already stores with a derivation of its own are
  // then merged into the stored tuple at the end of `eval`, as the union would merge them,
  // instead of making a tuple of this node that the union drops; those of a tuple that a
  // deterministic relation stores already are passed over, as the union keeps nothing of
  // them.
  BaseRelation* unionTarget = nullptr;

  // Evaluates both operands and fills the node's store with the projected join result; an
  // operand predicted or found empty leaves the node with an empty store. Traced at levels
  // 1, 2 and 3; level 7 prints the "DPAJP:" statistics block.
  void eval() override;

  // Answers the length of `columns`.
  int32_t get_Arity() override;

  // Answers true when either operand predicts an empty result (left first).
  bool will_be_empty() override;

  // Combines one candidate pair: `insertNewTuple` when the values agree at every pair of
  // join positions. The right tuple comes first.
  void mergeTuples(BasicEvent* rightTuple, BasicEvent* leftTuple);

  // Builds the projected result of a matching pair and stores it, unless its event is
  // impossible. Only during `eval`; nothing otherwise.
  void insertNewTuple(BasicEvent* rightTuple, BasicEvent* leftTuple);

  // The cartesian product of the two primary trees of the running evaluation, projected.
  void product();

 protected:
  // "proJoin (", the left positions, " / ", the right positions, " / ", the columns,
  // ") I:(", the index list, ")".
  void displayLine(std::ostream& out) override;
  // As the join's.
  void insertIndexHints() override;

 private:
  // The state of one evaluation.
  struct ProJoinState {
    ARITY_LIST_CLASS* keptRight = nullptr;
    TupleStorage* leftTree = nullptr;
    TupleStorage* rightTree = nullptr;
    // The bucket elements the probe of the hash join examined.
    int64_t candidateCount = 0;
    // Level 7 of "relation" is on: the statistics timers run.
    bool statistics = false;
    // The left operand's tuples in scan order when a join below handed them over unstored,
    // and the number of tuples of its whole result (see Join::evalInto).
    std::vector<BasicEvent*>* leftTuples = nullptr;
    std::size_t leftNominal = 0;
    // No trace or statistics line can show a result tuple: a derivation whose tuple is
    // stored already is merged without making one (see mergeWithoutTuple).
    bool quiet = false;
    // The tuples of `unionTarget` that this evaluation derived again, in the order of their
    // first derivation, each with the disjunction of its derivations here.
    struct Deferred {
      BasicEvent* stored;
      // The disjunction of the derivations; none while there is only one, of one
      // conjunction, which `single` then holds.
      EventExpressionPrototype* derivation;
      EventSet* single;
      // The stored tuple's `certaintyRound`, which holds the place of this entry (see
      // mergeWithoutTuple) until the derivations are merged.
      uint32_t savedRound;
    };
    ChunkedArray<Deferred> deferred;
  };

  // The part of `insertNewTuple` that makes no result tuple: when one equal to the result
  // is stored already, in this node's store or with a derivation in `unionTarget`'s, merges
  // the derivation into it (or into the one kept for it in `deferred`), passes over the
  // event number the result would have taken and answers true. Answers false, changing
  // nothing, when the result is new.
  bool mergeWithoutTuple(BasicEvent* rightTuple, BasicEvent* leftTuple);
  // Merges the derivations kept in `deferred` into the tuples of `unionTarget`, in order.
  void mergeDeferred();
  // Answers the place in `deferred` of the entry of `stored`, or -1.
  int64_t deferredIndexOf(BasicEvent* stored) const;
  // Answers whether the next result is looked up by `mergeWithoutTuple`: a look-up that
  // finds nothing is work lost, so results are sampled while few are found (invisible in
  // everything printed: a result not looked up is made and merged by the union as before).
  bool probeForStored();

  // The results of the current window of `probeForStored`, those looked up, those found.
  uint32_t probeResults = 0;
  uint32_t probeAttempts = 0;
  uint32_t probeHits = 0;
  bool probingStored = true;
  // Probing goes on while at least one look-up in this many finds its tuple.
  static constexpr uint32_t minimumHitShare = 16;

  // Runs `pairs(f)`, which hands every matched pair to f in join order, merging each pair
  // with `mergeTuples`; while the evaluation is quiet in batches whose look-ups are
  // prefetched first, in the same order.
  template <class Pairs>
  void mergePairs(Pairs&& pairs);
  // The hash join of the two primary trees.
  void hashJoin();
  // The hash join through two TupleHash tables, run when its traces or statistics are on.
  void tableHashJoin(bool leftBuilt);
  // The hash join of the left tuples handed over by a join below with the right primary tree.
  void streamedHashJoin();
  // Prints the "DPAJP:" statistics block and resets the timers it shows.
  void printStatistics();

  ProJoinState* state = nullptr;
};
