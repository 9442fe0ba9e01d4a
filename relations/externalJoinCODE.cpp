/*
 * These strategies join an operand held in a keyed in-memory tree with one that lives in an
 * external store. Each walks the tree node by node, fetches the external rows matching that node's
 * key, and hands the sink the cross product of those rows and the node's tuples. The index and
 * work-tree joins fetch through the external store's cursor, whose scan positions must be set
 * before the first request. The select join instead rewrites the project-select's condition for
 * every key and evaluates it again, so that condition is temporary state until the walk ends.
 */
#include "relations/externalJoinDEF.h"

#include <string>
#include <typeinfo>
#include <vector>

#include "events/basicEventDEF.h"
#include "external/extTupleStoreSetDEF.h"
#include "foundation/TupleStoreSet.h"
#include "foundation/aBinTreeDEF.h"
#include "foundation/arityobject.h"
#include "foundation/globals.h"
#include "foundation/tList.h"
#include "relations/conditionDEF.h"
#include "relations/operatorDEF.h"
#include "relations/selectionParameterDEF.h"

namespace {

// Pairs every row of `rows` with every tuple of `node`, the node's tuples on the left when
// `localIsLeft`.
void pairRows(const std::vector<BasicEvent*>& rows, aBinTree::Node* node, bool localIsLeft,
              PairSink& sink) {
  for (BasicEvent* e : rows) {
    node->tuples->scan([&](Tuple* raw) {
      auto* t = static_cast<BasicEvent*>(raw);
      if (localIsLeft) {
        // The sink takes the right tuple first, so with the local side on the left the external
        // row goes first.
        sink.pair(e, t);
      } else {
        sink.pair(t, e);
      }
    });
  }
}

// Pairs the rows the last request of `external` delivered with every tuple of `node`.
void pairNode(TupleStorage* external, aBinTree::Node* node, bool localIsLeft, PairSink& sink,
              std::vector<BasicEvent*>& rows) {
  // The request is drained before any pairing because the cursor delivers each row once, while a
  // node may hold several tuples that all need it.
  rows.clear();
  while (Tuple* e = external->get_tuple()) rows.push_back(static_cast<BasicEvent*>(e));
  pairRows(rows, node, localIsLeft, sink);
}

// Answers the in-memory index of `store` on `positions`; an external store is read into
// memory first.
aBinTree* localIndex(TupleStoreSet* store, ARITY_LIST_CLASS* positions) {
  TupleStorage* tree = inMemory(store)->getStoreSet(positions);
  // Null covers both a missing tree and one that is still external; callers then produce no pairs.
  if (tree == nullptr || asExternal(tree) != nullptr) return nullptr;
  return static_cast<aBinTree*>(tree);
}

ARITY_LIST_CLASS* firstOf(ARITY_LIST_CLASS* positions) {
  auto* first = new ARITY_LIST_CLASS();
  // Positions count from 1, so the list must not be empty.
  first->insert_integer(positions->positionAt(1));
  return first;
}

}  // namespace

ProjectSelect* externalProjectSelect(Relation* operand) {
  if (operand == nullptr || typeid(*operand) != typeid(ProjectSelect)) return nullptr;
  auto* select = static_cast<ProjectSelect*>(operand);
  if (select->operand == nullptr || select->operand->store == nullptr ||
      !select->operand->is_extern()) {
    return nullptr;
  }
  return select;
}

void externalIndexJoin(TupleStoreSet* localStore, ARITY_LIST_CLASS* localPositions,
                       extStore* external, ARITY_LIST_CLASS* externalPositions, bool localIsLeft,
                       PairSink& sink, bool quietWhenRightLocal) {
  if (program().relationOutput.test(joinStrategyLevel)) {
    if (localIsLeft) {
      screen() << "(* tree1 BinTree, tree2 extStore *)\n";
    } else if (!quietWhenRightLocal) {
      screen() << "(* tree2 Bintree tree1 extStore *)\n";
    }
  }
  aBinTree* index = localIndex(localStore, localPositions);
  if (index == nullptr) return;
  // The k-th position here must correspond to the k-th local position, since the node's key is
  // looked up in that order.
  external->scanPositions = externalPositions;
  std::vector<BasicEvent*> rows;
  index->scanNode([&](aBinTree::Node* node) {
    external->scan_equal(node->key);
    pairNode(external, node, localIsLeft, sink, rows);
  });
}

void externalWorkTreeJoin(extStore* leftStorage, extStore* rightStorage,
                          ARITY_LIST_CLASS* leftPositions, ARITY_LIST_CLASS* rightPositions,
                          PairSink& sink) {
  OutputControl& trace = program().relationOutput;
  if (trace.test(joinStrategyLevel)) screen() << "(* Two ext. Relations joined *)\n";
  const bool leftCopied = leftStorage->size() < rightStorage->size();
  if (trace.test(joinStrategyLevel)) {
    screen() << (leftCopied ? "(* 1 ist kleiner *)\n" : "(* 2 ist kleiner *)\n");
  }
  extStore* copied = leftCopied ? leftStorage : rightStorage;
  extStore* other = leftCopied ? rightStorage : leftStorage;
  // Only the first join position keys the tree. With left positions (2, 4) and right (1, 3),
  // columns 2 and 1 select the candidates, and columns 4 and 3 are left to the sink's check.
  ARITY_LIST_CLASS* workKey = firstOf(leftCopied ? leftPositions : rightPositions);
  auto* workTree = new aBinTree();
  workTree->init();
  copied->scan([&](Tuple* t) { workTree->insert(t, workKey, true); });
  other->scanPositions = firstOf(leftCopied ? rightPositions : leftPositions);
  std::vector<BasicEvent*> rows;
  workTree->scanNode([&](aBinTree::Node* node) {
    other->scan_equal(node->key);
    // The tree holds the copied side, so this flag also says whether the local tuples are left
    // ones. With 5 left and 900 right tuples the left side is copied, and at most 5 requests go to
    // the right.
    pairNode(other, node, leftCopied, sink, rows);
  });
}

bool externalSelectJoin(ProjectSelect* externalSelect, Relation* local,
                        ARITY_LIST_CLASS* externalPositions, ARITY_LIST_CLASS* localPositions,
                        bool externalIsLeft, PairSink& sink) {
  if (local->is_empty()) return false;
  aBinTree* index = localIndex(local->store, localPositions);
  auto* baseCondition = new CONJUNCTION_CONDITION();
  ATOM_CONDITION* condition = externalSelect->condition;
  if (condition != nullptr && typeid(*condition) == typeid(CONJUNCTION_CONDITION)) {
    static_cast<CONJUNCTION_CONDITION*>(condition)->members->scan([baseCondition](ATOM_CONDITION* m) {
      if (m != nullptr) baseCondition->insert(m);
    });
  } else if (condition != nullptr) {
    baseCondition->insert(condition);
  }
  if (index != nullptr) {
    std::vector<BasicEvent*> rows;
    index->scanNode([&](aBinTree::Node* node) {
      // Every key starts from a fresh conjunction; equalities piled up from two different keys
      // would contradict each other and select nothing.
      auto* nodeCondition = new CONJUNCTION_CONDITION();
      baseCondition->members->scan([nodeCondition](ATOM_CONDITION* m) {
        if (m != nullptr) nodeCondition->insert(m);
      });
      for (int32_t k = 1; k <= externalPositions->count; ++k) {
        const TvText* value = node->key->get(k);
        if (value == nullptr) continue;
        // Join positions count the project-select's result columns, but the condition applies to
        // its operand. With columns (3, 1), join position 2 becomes operand column 1.
        const int32_t column = externalSelect->columns->positionAt(externalPositions->positionAt(k));
        nodeCondition->insert(new EQUAL_CONDITION(new SelectionConstant(std::string(value->view())),
                                                  new Attribute(column)));
      }
      externalSelect->condition = nodeCondition;
      externalSelect->eval();
      TupleStorage* selected = externalSelect->store == nullptr ? nullptr : externalSelect->store->getFirst();
      // This leaves only the current node; the walk goes on with the next key.
      if (selected == nullptr) return;
      rows.clear();
      selected->scan([&rows](Tuple* u) { rows.push_back(static_cast<BasicEvent*>(u)); });
      pairRows(rows, node, !externalIsLeft, sink);
    });
  }
  // Without this the last key's equalities would remain and narrow later evaluations.
  externalSelect->condition = baseCondition;
  // Its store holds the rows of the last key only.
  externalSelect->forgetEvaluation();
  return true;
}
