#pragma once

#include <string>

#include "deduction/literalDEF.h"
#include "deduction/subgoalsDEF.h"

// A rule of the program: a head literal, an optional body and a weight applied when the
// rule's tuples join its head relation. Built once by the parser or a rewriter, then read.
class Rule : public ArenaObject {
 public:
  Rule() = default;
  virtual ~Rule() = default;

  // Gives the rule a new initialised head and body and the weight 1.0.
  virtual void init();
  // Prints head, " :- ", body and "." on the screen, without a line end; an absent body
  // prints nothing between " :- " and ".". The weight is never shown.
  virtual void display() const;

  // Appends what `display` prints to `out`.
  void displayTo(std::string& out) const;

  double weight = 0.0;
  PositiveLiteral* head = nullptr;
  Subgoals* body = nullptr;
  bool replaceOnEval = false;
  // The user rule this rule was derived from by the magic-set rewriting; none for a rule of
  // the program itself. Every rule derived from one user rule shares its weight events.
  Rule* origin = nullptr;
};

// The rules of a program in the order inserted.
class RuleList : public TvList<Rule> {
 public:
  TV_OBJECT_NEW(RuleList)

  using TvList<Rule>::get;
  // Answers the first rule whose head is named `key`; none when no rule has that head.
  Rule* get(const std::string& key);
  // Answers a new list holding the same elements, placeholder slots left out.
  RuleList* clone() override { return static_cast<RuleList*>(TvList::clone()); }
};
