#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>

#include "foundation/tvObjectDEF.h"
#include "foundation/tvlistDEF.h"
#include "relations/selectionParameterDEF.h"

class ARITY_LIST_CLASS;
class SP_LIST;
class Tuple;
class SString;
class STRING_LIST_CLASS;
class TupleStorage;
class TupleStoreSet;

// A selection condition: the comparison `left` op `right`, whose sides are constants or
// columns of the operand. A condition never walks the tuples itself: `eval` picks the index
// tree of the operand's store on the tested column and runs one comparison scan or
// two-column filter on it, so the tree's current selection holds exactly the tuples that
// satisfy the condition. Values compare as texts, byte by byte on unsigned bytes, never as
// numbers. Conditions are built once and shared by reference among the nodes that use them.
//
// ATOM_CONDITION itself does the common part of every operation; the six comparison classes
// add the operator, and CONJUNCTION_CONDITION the AND of several conditions.
class ATOM_CONDITION : public TvObject {
 public:
  ATOM_CONDITION() = default;
  ATOM_CONDITION(SelectionParameter* leftSide, SelectionParameter* rightSide)
      : left(leftSide), right(rightSide) {}

  TV_OBJECT_NEW(ATOM_CONDITION)

  // Writes the condition on one line without a line end: the left side, the operator with
  // its blanks (" < ") and the right side. A constant shows between double quotes, a column
  // as its number. The indentation is not used.
  void display(std::ostream& out = screen(), int indentation = 0) override;

  // Answers the tree of `store` whose current selection (read with `get_tuple` until none)
  // holds the tuples that satisfy the condition: the store's index on the tested column. A
  // comparison of two constants selects every tuple of the primary index when it holds and
  // answers none when it does not. Answers none when nothing can be selected: a store that
  // never held a tuple, a missing side.
  virtual TupleStorage* eval(TupleStoreSet* store);

  // Answers the comparison as three texts, left side, operator ("<", "<=", ">=", ">", "=",
  // "<>"), right side: a constant in single quotes with every single quote inside doubled,
  // a column as its decimal number, a missing side as an empty text.
  virtual STRING_LIST_CLASS* getAsInterface();

  // Answers the tested column as a list: the left column, else (constant left, column right)
  // the right column; empty otherwise.
  virtual ARITY_LIST_CLASS* getAttr();

  // Answers the tested column as a number, as `getAttr`; 0 when no side is a column.
  virtual int32_t getLeftAttr();

  // Answers true when a side is missing (always for a conjunction) or both sides are
  // columns.
  virtual bool twoAttributes();

  // Answers true when the texts `a` (left) and `b` (right) satisfy the comparison, compared
  // byte by byte on unsigned bytes.
  bool holds(std::string_view a, std::string_view b) const;

  // Answers true when `tuple` would be selected by this comparison's scan or filter on a
  // tree keyed on the column it tests (`getLeftAttr`). Both sides are present, at least one
  // an `Attribute`.
  bool holdsOn(Tuple* tuple);

  SelectionParameter* left = nullptr;
  SelectionParameter* right = nullptr;

 protected:
  // The one-value key of the constant side `keyOf` that `holdsOn` compares with.
  SP_LIST* constantKey = nullptr;
  const SelectionParameter* keyOf = nullptr;

  // The operator as `display` writes it (" < "); empty for the base.
  virtual std::string_view displayOperator() const { return {}; }
  // The operator as `getAsInterface` gives it ("<"); empty for the base.
  virtual std::string_view interfaceOperator() const { return {}; }
  // Runs the comparison's scan on `tree` with the one-value `key`: column op key, or, when
  // `mirrored`, key op column. Nothing for the base.
  virtual void scanPart(TupleStorage* tree, SP_LIST* key, bool mirrored);
  // Runs the comparison's two-column filter on `tree` with the columns `first` and
  // `second`, in this order. Nothing for the base.
  virtual void filterPart(TupleStorage* tree, int32_t first, int32_t second);
  // Answers whether a byte-wise comparison result (<0, 0, >0 of left against right)
  // satisfies the comparison; false for the base.
  virtual bool holdsPart(int comparison) const;

  // The scan against a constant: the store's index on the attribute's column, with the
  // comparison's scan run on it. None when the store has no such index.
  TupleStorage* doParam(Attribute* attribute, SelectionConstant* constant, TupleStoreSet* store,
                        bool mirrored);
  // The two-column filter: the store's index on `first`'s column, filtered.
  TupleStorage* doAttribute(Attribute* first, Attribute* second, TupleStoreSet* store);
};

// column < constant, constant < column, column < column.
class LESS_CONDITION : public ATOM_CONDITION {
 public:
  using ATOM_CONDITION::ATOM_CONDITION;
  TV_OBJECT_NEW(LESS_CONDITION)

 protected:
  std::string_view displayOperator() const override { return " < "; }
  std::string_view interfaceOperator() const override { return "<"; }
  void scanPart(TupleStorage* tree, SP_LIST* key, bool mirrored) override;
  void filterPart(TupleStorage* tree, int32_t first, int32_t second) override;
  bool holdsPart(int comparison) const override { return comparison < 0; }
};

// The comparison "<=".
class LESS_EQUAL_CONDITION : public ATOM_CONDITION {
 public:
  using ATOM_CONDITION::ATOM_CONDITION;
  TV_OBJECT_NEW(LESS_EQUAL_CONDITION)

 protected:
  std::string_view displayOperator() const override { return " <= "; }
  std::string_view interfaceOperator() const override { return "<="; }
  void scanPart(TupleStorage* tree, SP_LIST* key, bool mirrored) override;
  void filterPart(TupleStorage* tree, int32_t first, int32_t second) override;
  bool holdsPart(int comparison) const override { return comparison <= 0; }
};

// The comparison ">=".
class GREATER_EQUAL_CONDITION : public ATOM_CONDITION {
 public:
  using ATOM_CONDITION::ATOM_CONDITION;
  TV_OBJECT_NEW(GREATER_EQUAL_CONDITION)

 protected:
  std::string_view displayOperator() const override { return " >= "; }
  std::string_view interfaceOperator() const override { return ">="; }
  void scanPart(TupleStorage* tree, SP_LIST* key, bool mirrored) override;
  void filterPart(TupleStorage* tree, int32_t first, int32_t second) override;
  bool holdsPart(int comparison) const override { return comparison >= 0; }
};

// The comparison ">".
class GREATER_CONDITION : public ATOM_CONDITION {
 public:
  using ATOM_CONDITION::ATOM_CONDITION;
  TV_OBJECT_NEW(GREATER_CONDITION)

 protected:
  std::string_view displayOperator() const override { return " > "; }
  std::string_view interfaceOperator() const override { return ">"; }
  void scanPart(TupleStorage* tree, SP_LIST* key, bool mirrored) override;
  void filterPart(TupleStorage* tree, int32_t first, int32_t second) override;
  bool holdsPart(int comparison) const override { return comparison > 0; }
};

// The comparison "=".
class EQUAL_CONDITION : public ATOM_CONDITION {
 public:
  using ATOM_CONDITION::ATOM_CONDITION;
  TV_OBJECT_NEW(EQUAL_CONDITION)

 protected:
  std::string_view displayOperator() const override { return " = "; }
  std::string_view interfaceOperator() const override { return "="; }
  void scanPart(TupleStorage* tree, SP_LIST* key, bool mirrored) override;
  void filterPart(TupleStorage* tree, int32_t first, int32_t second) override;
  bool holdsPart(int comparison) const override { return comparison == 0; }
};

// The comparison "<>".
class NOT_EQUAL_CONDITION : public ATOM_CONDITION {
 public:
  using ATOM_CONDITION::ATOM_CONDITION;
  TV_OBJECT_NEW(NOT_EQUAL_CONDITION)

 protected:
  std::string_view displayOperator() const override { return " <> "; }
  std::string_view interfaceOperator() const override { return "<>"; }
  void scanPart(TupleStorage* tree, SP_LIST* key, bool mirrored) override;
  void filterPart(TupleStorage* tree, int32_t first, int32_t second) override;
  bool holdsPart(int comparison) const override { return comparison != 0; }
};

// The member list of a conjunction, in insertion order.
class ConditionList : public TvList<ATOM_CONDITION> {
 public:
  TV_OBJECT_NEW(ConditionList)
};

// The AND of several conditions. Its own sides stay empty; `members` grows by `insert` while
// the conjunction is built (by the translator, the optimiser or a join) and not afterwards.
class CONJUNCTION_CONDITION : public ATOM_CONDITION {
 public:
  CONJUNCTION_CONDITION() : members(new ConditionList()) {}

  TV_OBJECT_NEW(CONJUNCTION_CONDITION)

  // Writes each member's display followed by ", " (also after the last one); nothing for a
  // conjunction without members.
  void display(std::ostream& out = screen(), int indentation = 0) override;

  // Applies the members as a cascade, each to the tuples that passed the ones before it,
  // and answers a tree whose selection holds the tuples that satisfy all of them. A
  // comparison of two constants lets every tuple pass when it holds and none when it does
  // not. Answers none for a conjunction without members, on a store that never held a
  // tuple, and when a member has a missing side; a conjunction whose tuples all fail answers
  // an empty tree.
  TupleStorage* eval(TupleStoreSet* store) override;

  // Appends `condition` to the members (no duplicate test).
  void insert(ATOM_CONDITION* condition);

  // Answers one `getAsInterface` triple per member, in member order; none for a conjunction
  // without members. (The conjunction's own, non-virtual counterpart of getAsInterface.)
  SString* getAsInterfaceList();

  ConditionList* members;
};
