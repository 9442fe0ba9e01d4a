#include "deduction/bodyTranslatorDEF.h"

#include "deduction/databaseDEF.h"
#include "events/basicEventDEF.h"
#include "foundation/arityobject.h"
#include "foundation/globals.h"
#include "relations/conditionDEF.h"
#include "relations/operatorDEF.h"
#include "relations/relationDEF.h"
#include "relations/selectionParameterDEF.h"

namespace {

// The name of the relation that holds the one sure tuple of no column: the deterministic
// prefix alone. No constant and no predicate name is empty, so it names no other relation.
constexpr char trueRelationName = '*';

// Answers `node` initialised (every node gets its fresh empty store at creation).
template <class Node>
Node* initialised(Node* node) {
  node->init();
  return node;
}

// Answers a new condition of the class that compares as `builtIn` does; none for a
// comparison of no known class.
ATOM_CONDITION* conditionFor(BuiltIn* builtIn) {
  const std::type_info& kind = typeid(*builtIn);
  if (kind == typeid(EqualBuiltIn)) return new EQUAL_CONDITION();
  if (kind == typeid(NotEqualBuiltIn)) return new NOT_EQUAL_CONDITION();
  if (kind == typeid(GreaterBuiltIn)) return new GREATER_CONDITION();
  if (kind == typeid(LowerBuiltIn)) return new LESS_CONDITION();
  if (kind == typeid(GreaterEqualBuiltIn)) return new GREATER_EQUAL_CONDITION();
  if (kind == typeid(LowerEqualBuiltIn)) return new LESS_EQUAL_CONDITION();
  return nullptr;
}

// Answers the element in slot `i`, none for an empty or deleted slot.
template <class List>
auto* slot(List* list, int32_t i) {
  auto* element = list->get(i);
  return list->isPlaceholder(element) ? nullptr : element;
}

// The number of translation errors met in the run, and whether they are printed.
int32_t translationErrorCount = 0;
int32_t mutedDepth = 0;

}  // namespace

MutedTranslation::MutedTranslation() : errorsBefore(translationErrorCount) { ++mutedDepth; }

MutedTranslation::~MutedTranslation() { --mutedDepth; }

int32_t MutedTranslation::errors() const { return translationErrorCount - errorsBefore; }

void translationError(std::string_view prefix, std::string_view name, std::string_view suffix) {
  ++translationErrorCount;
  if (mutedDepth > 0) return;
  ErrorControl& errors = program().errorOutput;
  errors.beginOutput(prefix);
  screen() << name;
  errors.endOutput(suffix);
}

BodyTranslation translateBody(Subgoals* body, RelationalDatabase* database) {
  if (body == nullptr || database == nullptr) return {};
  bodyTranslator translation(database->relations);
  return translation.translateBody(body);
}

BodyTranslation bodyTranslator::translateBody(Subgoals* body) {
  columns = new ParameterList();
  if (body == nullptr || body->literals == nullptr || body->literals->count == 0) {
    return {nullptr, columns};
  }
  Relation* expression = translateLiterals(body->literals);
  if (expression != nullptr && body->builtIns != nullptr && body->builtIns->count > 0) {
    expression = translateBuiltIns(body->builtIns, expression);
  }
  return {expression, columns};
}

Relation* bodyTranslator::translateLiterals(LiteralList* literals) {
  columns = new ParameterList();
  Relation* accumulated = nullptr;
  for (int32_t i = 1; i <= literals->count; ++i) {
    Literal* literal = slot(literals, i);
    if (literal == nullptr) continue;
    LiteralTranslation translated = translateLiteral(literal);
    if (translated.expression == nullptr) return nullptr;
    if (!literal->isNegative()) {
      accumulated = translatePositiveLiteral(accumulated, translated);
      continue;
    }
    if (accumulated == nullptr) {
      translationError("Subgoal !", literal->name, " has no positive literals on the left");
      return nullptr;
    }
    accumulated = translateNegativeLiteral(accumulated, translated);
    if (accumulated == nullptr) {
      translationError("Negated Subgoal !", literal->name, " contains no bound variable");
      return nullptr;
    }
  }
  return accumulated;
}

bodyTranslator::LiteralTranslation bodyTranslator::translateLiteral(Literal* literal) {
  LiteralTranslation translated;
  ParameterList* parameters = literal->parameters;
  const int32_t n = parameters == nullptr ? 0 : parameters->count;
  BaseRelation* relation = relations->get(literal->name, n);
  if (relation == nullptr) {
    translationError("Subgoal ", literal->name, " has wrong arity");
    return translated;
  }
  translated.literalVariables = new ParameterList();
  auto* keptPositions = new ARITY_LIST_CLASS();
  auto* conditions = new CONJUNCTION_CONDITION();
  for (int32_t i = 1; i <= n; ++i) {
    Parameter* term = slot(parameters, i);
    if (term == nullptr || term->isUnused()) continue;
    if (!term->isVariable()) {
      conditions->insert(new EQUAL_CONDITION(new SelectionConstant(term->text), new Attribute(i)));
      continue;
    }
    const int32_t k = translated.literalVariables->position(term);
    if (k > translated.literalVariables->count) {
      translated.literalVariables->append(term);
      keptPositions->insert_integer(i);
    } else {
      conditions->insert(
          new EQUAL_CONDITION(new Attribute(i), new Attribute(keptPositions->positionAt(k))));
    }
  }
  Relation* expression = relation;
  if (conditions->members->count == 1) {
    expression = initialised(new Selection(expression, conditions->members->get(1)));
  } else if (conditions->members->count > 1) {
    expression = initialised(new Selection(expression, conditions));
  }
  if (keptPositions->count < n) {
    expression = initialised(new Projection(expression, keptPositions));
  }
  translated.expression = expression;
  return translated;
}

Relation* bodyTranslator::translatePositiveLiteral(Relation* accumulated,
                                                   const LiteralTranslation& literal) {
  ParameterList* variables = literal.literalVariables;
  if (accumulated == nullptr) {
    variables->scan([this](Parameter* v) {
      if (v != nullptr) columns->append(v);
    });
    return literal.expression;
  }
  auto* leftPositions = new ARITY_LIST_CLASS();
  auto* rightPositions = new ARITY_LIST_CLASS();
  for (int32_t k = 1; k <= variables->count; ++k) {
    Parameter* v = slot(variables, k);
    if (v == nullptr) continue;
    const int32_t p = columns->position(v);
    if (p > columns->count) {
      columns->append(v);
    } else {
      leftPositions->insert_integer(p);
      rightPositions->insert_integer(k);
    }
  }
  return initialised(new Join(accumulated, literal.expression, leftPositions, rightPositions));
}

Relation* bodyTranslator::translateNegativeLiteral(Relation* accumulated,
                                                   const LiteralTranslation& literal) {
  ParameterList* variables = literal.literalVariables;
  if (variables->count == 0) {
    // A ground negation: (the sure tuple of no column minus the literal's tuple) holds with
    // the event NOT of the literal's event, which the product conjoins to every body tuple.
    auto* literalSide = initialised(new Projection(literal.expression, new ARITY_LIST_CLASS()));
    auto* negation = initialised(new Difference(trueRelation(), literalSide));
    return initialised(
        new Join(accumulated, negation, new ARITY_LIST_CLASS(), new ARITY_LIST_CLASS()));
  }
  auto* accumulatedShared = new ARITY_LIST_CLASS();
  auto* literalShared = new ARITY_LIST_CLASS();
  for (int32_t k = 1; k <= columns->count; ++k) {
    Parameter* v = slot(columns, k);
    if (v == nullptr) continue;
    const int32_t p = variables->position(v);
    if (p <= variables->count) {
      accumulatedShared->insert_integer(k);
      literalShared->insert_integer(p);
    }
  }
  if (accumulatedShared->count == 0) return nullptr;
  const bool partial = accumulatedShared->count < columns->count;
  // The key side of a partial negation holds each shared value combination of the body as
  // a sure tuple: the join back to the body then gives every body tuple its own event AND
  // NOT the literal's, instead of the OR of all body events with that key.
  Relation* accumulatedSide = accumulated;
  if (partial) {
    auto* keys = new Projection(accumulated, accumulatedShared);
    keys->sureTuples = true;
    accumulatedSide = initialised(keys);
  }
  auto* literalSide = initialised(new Projection(literal.expression, literalShared));
  auto* difference = initialised(new Difference(accumulatedSide, literalSide));
  if (!partial) return difference;
  auto* sharedColumns = new ARITY_LIST_CLASS();
  for (int32_t k = 1; k <= accumulatedShared->count; ++k) sharedColumns->insert_integer(k);
  return initialised(new Join(accumulated, difference, accumulatedShared, sharedColumns));
}

Relation* bodyTranslator::translateBuiltIns(BuiltInList* builtIns, Relation* expression) {
  if (builtIns->count == 0) return expression;
  auto* conditions = new CONJUNCTION_CONDITION();
  for (int32_t i = 1; i <= builtIns->count; ++i) {
    BuiltIn* builtIn = slot(builtIns, i);
    if (builtIn == nullptr) continue;
    ATOM_CONDITION* condition = translateBuiltIn(builtIn);
    if (condition == nullptr) return nullptr;
    conditions->insert(condition);
  }
  if (conditions->members->count == 0) return expression;
  if (conditions->members->count == 1) {
    return initialised(new Selection(expression, conditions->members->get(1)));
  }
  return initialised(new Selection(expression, conditions));
}

ATOM_CONDITION* bodyTranslator::translateBuiltIn(BuiltIn* builtIn) {
  ATOM_CONDITION* condition = conditionFor(builtIn);
  if (builtIn->arguments == nullptr || builtIn->arguments->count != 2) {
    ++translationErrorCount;
    if (mutedDepth == 0) program().errorOutput.singleLine("wrong number of arguments for built in subgoal");
    return nullptr;
  }
  SelectionParameter* first = translateParameter(slot(builtIn->arguments, 1));
  SelectionParameter* second = translateParameter(slot(builtIn->arguments, 2));
  if (first == nullptr || second == nullptr || condition == nullptr) return nullptr;
  condition->left = first;
  condition->right = second;
  return condition;
}

SelectionParameter* bodyTranslator::translateParameter(Parameter* term) {
  if (term == nullptr) return nullptr;
  if (!term->isVariable()) return new SelectionConstant(term->text);
  const int32_t p = columns->position(term);
  if (p > columns->count) {
    translationError("Variable in built-in subgoal does not appear in another subgoal");
    return nullptr;
  }
  return new Attribute(p);
}

Relation* bodyTranslator::trueRelation() {
  const std::string_view name(&trueRelationName, 1);
  BaseRelation* relation = relations == nullptr ? nullptr : relations->get(name, 0);
  if (relation == nullptr) {
    relation = new BaseRelation();
    relation->name.push_back(trueRelationName);
    relation->init();
  }
  if (relation->count() == 0) relation->insertTuple(new BasicEvent());
  return relation;
}
