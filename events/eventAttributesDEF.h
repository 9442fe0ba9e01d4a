#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/tvObjectDEF.h"
#include "foundation/tvTextDEF.h"

class BasicEvent;
class Tuple;

// The 1-based attribute positions of a disjointness key, in declaration order.
// Shared by an EventAttributes and all its clones.
class ListOfInteger : public TvObject {
 public:
  // One node of the list.
  struct Element : public ArenaObject {
    // The following element; nullptr at the end.
    Element* next = nullptr;
    // One attribute position.
    int32_t value = 0;
  };

  // The first element; nullptr when the list is empty.
  Element* head = nullptr;

  TV_OBJECT_NEW(ListOfInteger)

  // Prints the "dk"/"av" item list up to the last key position: positions [1, 3] print
  // "(dk,av,dk)", [2] prints "(av,dk)", the empty list "()". No line end.
  void display(std::ostream& out = screen(), int indentation = 0) override;

  // Appends the text that `display` prints to `out`.
  void displayTo(std::string& out) const;

  // Appends `position` after the last element.
  void append(int32_t position);

  // Runs `body(current)` once per element from `head` on, `current` being an `Element*&`;
  // the next element is read after the body returns, and a body that sets `current` to
  // nullptr ends the scan.
  template <class Body>
  void scan(Body&& body) {
    for (Element* current = head; current != nullptr;) {
      body(current);
      if (current == nullptr) break;
      current = current->next;
    }
  }

 private:
  Element* last = nullptr;
};

// The event attributes of one stored relation: its name and its disjointness key. Every
// tuple the relation stores points to it (BasicEvent::attributes). Two events belong to the
// same relation exactly when their attributes hold the same name object; names are interned
// texts, so a relation, its copies and its clones share one name object.
class EventAttributes : public TvObject {
 public:
  // The key positions; nullptr when the relation has no key (then no two of its events
  // exclude each other). An empty list makes every two of its events exclusive.
  ListOfInteger* keyPositions = nullptr;
  // The relation's name; nullptr when not set.
  const TvText* name = nullptr;

  EventAttributes() = default;
  // Creates the attributes of the relation called `relationName`, without key.
  explicit EventAttributes(std::string_view relationName) : name(TvText::intern(relationName)) {}

  TV_OBJECT_NEW(EventAttributes)

  // Prints `indentation` blanks, "#", the name and, when there are key positions, the key
  // items: "#friend(dk,av,dk)", "#v()", "#u". No line end.
  void display(std::ostream& out = screen(), int indentation = 0) override;

  // Answers new attributes sharing this object's name and key positions, so the events of a
  // relation and of its copies count as events of one relation.
  virtual EventAttributes* clone();

  // Answers true when `first` and `second` exclude each other under this key: both have
  // attributes holding the same name object, the key positions are set, and the two tuples
  // hold equal values at every key position. Asked on the attributes of `first`. Events
  // without attributes, and events marked independent (BasicEvent::independent), exclude
  // nothing. Sure events are filtered by the callers.
  bool areDisjoint(const BasicEvent* first, const BasicEvent* second) const;

  // Sets the name to the interned text of `relationName`.
  void setName(std::string_view relationName) { name = TvText::intern(relationName); }

  // Answers the name as a general text; empty when not set.
  std::string_view nameText() const { return name == nullptr ? std::string_view() : name->view(); }
};

// The probability sums of the key groups of a relation's tuples (the tuples that agree on
// the disjointness key, which exclude each other): an open-addressing table keyed on the
// interned values at the key positions (equal values are one object), so a group costs no
// allocation of its own. Shared by the facts of the program text and the rows of external
// relations, which may sum to at most 1 per group.
class KeyGroupSums {
 public:
  // Empties the table for the key positions `key` (none: no groups).
  void reset(const ListOfInteger* key);
  // Answers the key positions the sums are taken under.
  const ListOfInteger* positions() const { return key; }
  // Makes room for `more` groups.
  void reserve(std::size_t more);
  // Answers the sum of the group of `tuple`, whose arity covers the key positions; a new
  // group starts at 0.
  double& sumOf(const Tuple* tuple);

 private:
  struct Slot {
    uint32_t hash = 0;
    // Index of the group's first key value in `keyValues`; `noGroup` for a free slot.
    uint32_t keyAt = noGroup;
    double sum = 0;
  };
  static constexpr uint32_t noGroup = UINT32_MAX;
  // Moves the groups into a table of `size` slots, a power of two.
  void grow(std::size_t size);
  // Answers the sum of the group whose key values are `values` (`width` of them).
  double& sumOfValues(const TvText* const* values);

  const ListOfInteger* key = nullptr;
  int32_t width = 0;
  uint32_t groups = 0;
  std::vector<Slot> slots;
  std::vector<const TvText*> keyValues;
  // The key values of the tuple at hand, reused.
  std::vector<const TvText*> probe;
};
