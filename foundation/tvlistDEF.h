#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/arena.h"
#include "foundation/listDEF.h"

// The general list: a growable array of element references with slots numbered from 1.
// A slot is empty (no reference), holds an element, or holds the list's placeholder, which
// `delete_` writes into the slot of a deleted element. `count` is the highest slot in use,
// `cursor` the read position of `first` and `next`.
//
// `first`/`next` skip empty slots and deliver placeholder slots; `scan` and `find` skip
// placeholder slots and deliver empty slots as nullptr. Callers test what they get.
//
// Element-typed lists derive from TvList<ElementType> and bind `new_`.
template <class T>
class TvList : public List<T> {
 public:
  // The highest slot in use; 0 when the list is empty.
  int32_t count = 0;
  // The read position of `first` and `next`.
  int32_t cursor = 0;

  TV_OBJECT_NEW(TvList)

  TvList() = default;
  TvList(const TvList& other) : List<T>(other), count(other.count), cursor(other.cursor) {
    copySlots(other);
  }
  ~TvList() override { freeSlots(); }
  TvList& operator=(const TvList& other) {
    if (this == &other) return *this;
    List<T>::operator=(other);
    count = other.count;
    cursor = other.cursor;
    copySlots(other);
    return *this;
  }

  // The number of slots allocated.
  int32_t capacity() const { return slotCapacity; }

  // Answers the list's placeholder, the object of its element type that marks a deleted
  // slot. It is made on first use and stays the same for the list's life.
  T* placeholder() {
    if (placeholder_ == nullptr) placeholder_ = makePlaceholder();
    return placeholder_;
  }

  // Answers true when `x` is the placeholder of this list.
  bool isPlaceholder(const T* x) const { return x != nullptr && x == placeholder_; }

  // Empties the list: `count` and `cursor` become 0; the capacity is kept.
  void init() override { clear(); }

  // Puts `e` into slot `count` + 1. When the list is full the capacity grows by `count` + 2
  // slots (capacities run 0, 2, 6, 14, 30, ...).
  void append(T* e) override {
    if (count >= capacity()) grow(count + 2);
    ++count;
    elements[count - 1] = e;
  }

  // Puts `e` into slot `position` (>= 1). Beyond `count` the capacity grows by `position`
  // slots, `count` becomes `position` and the slots between stay empty. Within `count` only
  // an empty slot takes `e`; answers false, changing nothing, when the slot holds an element
  // or the placeholder.
  virtual bool insertAt(T* e, int32_t position) {
    if (position < 1) return false;
    if (count == 0 || position > count) {
      grow(position);
      // Slots above the old count may hold what an earlier clear or delete_ left there.
      for (int32_t i = count + 1; i < position; ++i) elements[i - 1] = nullptr;
      count = position;
      elements[position - 1] = e;
      return true;
    }
    if (elements[position - 1] != nullptr) return false;
    elements[position - 1] = e;
    return true;
  }

  // Answers the content of the lowest non-empty slot (the placeholder included) and sets
  // `cursor` past it; nullptr, leaving `cursor`, when every slot is empty.
  virtual T* first() {
    for (int32_t i = 1; i <= count; ++i) {
      if (elements[i - 1] != nullptr) {
        cursor = i + 1;
        return elements[i - 1];
      }
    }
    return nullptr;
  }

  // Answers the content of the next non-empty slot from `cursor` on (the placeholder
  // included); nullptr once `cursor` passes `count`.
  virtual T* next() {
    while (cursor <= count) {
      if (cursor >= 1 && elements[cursor - 1] != nullptr) return elements[cursor++ - 1];
      ++cursor;
    }
    return nullptr;
  }

  // Answers slot `i` (an element, the placeholder, or nullptr for an empty slot); nullptr
  // when `i` is outside 1..`count`.
  virtual T* get(int32_t i) {
    if (i < 1 || i > count) return nullptr;
    return elements[i - 1];
  }

  // Writes the placeholder into the first slot holding `e` itself; when that slot is slot
  // `count`, `count` decreases by one. Nothing happens when `e` is not held.
  void delete_(T* e) {
    for (int32_t i = 1; i <= count; ++i) {
      if (elements[i - 1] == e) {
        elements[i - 1] = placeholder();
        if (i == count) --count;
        return;
      }
    }
  }

  // Runs `body(current)` for each slot from 1 to the `count` of the moment the scan starts,
  // skipping placeholder slots; an empty slot gives nullptr. Elements appended meanwhile are
  // not visited.
  template <class Body>
  void scan(Body&& body) {
    const int32_t last = count;
    for (int32_t i = 1; i <= last; ++i) {
      T* current = elements[i - 1];
      if (isPlaceholder(current)) continue;
      body(current);
    }
  }

  // Answers the first element (placeholder slots skipped, empty slots as nullptr) for which
  // `predicate(element)` holds, after running `body(element)` on it; nullptr, without running
  // the body, when the predicate holds nowhere.
  template <class Predicate, class Body>
  T* find(Predicate&& predicate, Body&& body) {
    for (int32_t i = 1; i <= count; ++i) {
      T* current = elements[i - 1];
      if (isPlaceholder(current)) continue;
      if (predicate(current)) {
        body(current);
        return current;
      }
    }
    return nullptr;
  }

  // `find` without a body.
  template <class Predicate>
  T* find(Predicate&& predicate) {
    return find(std::forward<Predicate>(predicate), [](T*) {});
  }

  // Answers true when `count` is 0.
  bool empty() const { return count == 0; }

  // Sets `count` and `cursor` to 0 and empties the slots that were in use; the capacity is
  // kept.
  void clear() {
    for (int32_t i = 1; i <= count; ++i) elements[i - 1] = nullptr;
    count = 0;
    cursor = 0;
  }

 protected:
  // Makes the placeholder: a default-made element when the element type allows it, else a
  // unique address that is never read through. A list whose element type cannot be made
  // this way and whose callers inspect placeholder slots binds it.
  virtual T* makePlaceholder() {
    if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>) {
      return new T();
    } else {
      alignas(std::max_align_t) static char sentinel[sizeof(std::max_align_t)];
      return reinterpret_cast<T*>(&sentinel);
    }
  }

  // Inserts every element that `scan` visits into `c`, in order.
  void cloneInto(Container<T>* c) override {
    scan([c](T* current) { c->insert(current); });
  }

 private:
  // Slots of a list with at most this many are kept inside the list object: most lists (the
  // tuples of one index-tree node) hold one or two elements.
  static constexpr int32_t localSlots = 2;

  // A list that lives in the region entered takes its slot arrays from the region, which
  // gives them back with the list (see arena::Region); any other list from malloc.
  void grow(int32_t extra) {
    const int32_t wanted = slotCapacity + extra;
    if (wanted > localSlots || elements != local) {
      const std::size_t bytes = sizeof(T*) * static_cast<std::size_t>(wanted);
      const bool inRegion = arena::inEnteredRegion(this);
      T** fresh = static_cast<T**>(inRegion ? arena::allocateInRegion(bytes, alignof(T*)) : std::malloc(bytes));
      if (fresh == nullptr) throw std::bad_alloc();
      for (int32_t i = 0; i < slotCapacity; ++i) fresh[i] = elements[i];
      freeSlots();
      elements = fresh;
      regionSlots = inRegion;
    }
    for (int32_t i = slotCapacity; i < wanted; ++i) elements[i] = nullptr;
    slotCapacity = wanted;
  }

  // Makes this list's slots a copy of `other`'s, with the same capacity.
  void copySlots(const TvList& other) {
    freeSlots();
    elements = local;
    regionSlots = false;
    slotCapacity = 0;
    if (other.slotCapacity > 0) grow(other.slotCapacity);
    for (int32_t i = 0; i < other.slotCapacity; ++i) elements[i] = other.elements[i];
    placeholder_ = other.placeholder_;
  }

  // Slots 1..slotCapacity are elements[0 .. slotCapacity-1]: `local` while they fit, else an
  // array of their own (which the arena's never-deleted lists never give back).
  // Gives back a slot array of its own taken from malloc.
  void freeSlots() {
    if (elements != local && !regionSlots) std::free(elements);
  }

  T* local[localSlots] = {};
  T** elements = local;
  int32_t slotCapacity = 0;
  // Set while `elements` is an array of a region.
  bool regionSlots = false;
  T* placeholder_ = nullptr;
};
