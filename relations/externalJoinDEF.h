#pragma once

#include <cstdint>

class ARITY_LIST_CLASS;
class BasicEvent;
class ProjectSelect;
class Relation;
class TupleStoreSet;
class extStore;

// The join strategies with an external operand, shared by the join and the project-join.
// They turn a join into look-ups: one external request per distinct join key of the operand
// held in memory, never one per tuple, and never a scan of an external store nested in
// another scan of it. Each candidate pair goes to a PairSink, which checks the pair at every
// join position and builds the result (the join's `mergeTuples`).

// Receives the candidate pairs of a strategy: the right tuple first, as `mergeTuples` takes
// them.
class PairSink {
 public:
  virtual ~PairSink() = default;
  virtual void pair(BasicEvent* rightTuple, BasicEvent* leftTuple) = 0;
};

// Hands every pair to the `mergeTuples` of a join or a project-join.
template <class Node>
class MergeSink : public PairSink {
 public:
  explicit MergeSink(Node* node) : node(node) {}
  void pair(BasicEvent* rightTuple, BasicEvent* leftTuple) override {
    node->mergeTuples(rightTuple, leftTuple);
  }

 private:
  Node* node;
};

// Answers `operand` when it is exactly a ProjectSelect over an external relation, else none.
ProjectSelect* externalProjectSelect(Relation* operand);

// The index join: for every node of the in-memory index of `localStore` on `localPositions`
// one `scan_equal` of `external` on `externalPositions` with the node's key; every delivered
// row is paired with every tuple of the node. `localIsLeft` gives the roles. Traced at
// level 3 of "relation" unless `quietWhenRightLocal` and the right side is local.
void externalIndexJoin(TupleStoreSet* localStore, ARITY_LIST_CLASS* localPositions,
                       extStore* external, ARITY_LIST_CLASS* externalPositions, bool localIsLeft,
                       PairSink& sink, bool quietWhenRightLocal = false);

// The work-tree join of two external stores: the smaller side (the right one on a tie) is
// read once into a tree keyed on its first join position; every node of it is looked up in
// the other side on its first join position. Traced at level 3.
void externalWorkTreeJoin(extStore* leftStorage, extStore* rightStorage,
                          ARITY_LIST_CLASS* leftPositions, ARITY_LIST_CLASS* rightPositions,
                          PairSink& sink);

// The special case over a project-select of an external relation: for every distinct key of
// the evaluated `local` operand (evaluated by the caller) at `localPositions`, the project-select's own condition AND
// the key's equalities at `externalPositions` go to the database as one request; its rows are
// paired with the node's tuples. Afterwards the project-select's condition is a conjunction
// of the members it had. Answers false, doing nothing, when `local` is empty.
bool externalSelectJoin(ProjectSelect* externalSelect, Relation* local,
                        ARITY_LIST_CLASS* externalPositions, ARITY_LIST_CLASS* localPositions,
                        bool externalIsLeft, PairSink& sink);
