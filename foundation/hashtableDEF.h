#pragma once

#include <cstdint>
#include <ostream>

#include "foundation/arena.h"
#include "foundation/containerDEF.h"
#include "foundation/slListDEF.h"

// The number of buckets of a table whose subclass chooses none.
inline constexpr int32_t defaultHashRange = 32;

// Answers the bucket, 1..range, of the signed hash value `hash`: the non-negative remainder of
// `hash` divided by `range`, plus 1. Negative hashes (long values wrap around) land in range
// like any other.
inline int32_t hashBucket(int32_t hash, int32_t range) {
  if (range <= 0) return 1;
  int64_t r = static_cast<int64_t>(hash) % range;
  if (r < 0) r += range;
  return static_cast<int32_t>(r) + 1;
}

template <class T>
class Hashtable;

// One bucket of a Hashtable: a singly linked list whose `equal` is the table's `equal`,
// called with the listed element first and the probe second.
template <class T>
class HashBucket : public SlList<T> {
 public:
  HashBucket() = default;
  explicit HashBucket(Hashtable<T>* owner) : table(owner) {}

  TV_OBJECT_NEW(HashBucket)

  bool equal(T* a, T* b) override {
    return table == nullptr ? a == b : table->equal(a, b);
  }

 private:
  Hashtable<T>* table = nullptr;
};

// The chained hash table: elements spread over buckets 1..range, each bucket a HashBucket
// made on the first insertion that hashes to it and kept from then on, elements in insertion
// order within it. The range is fixed by the first `init` and never changes; there is no
// rehashing. The table holds its elements by reference and never copies or releases them.
//
// A subclass binds `hashFunction` (a bucket number 1..range), as a rule `equal` and
// `displayElement`, and `rangeInitial` when it wants another range than 32: its binding calls
// `range(n)` itself. The joins use 2047 buckets, the stratifier 1023. A bucket number outside
// 1..range, which no subclass of the system produces, is taken as its non-negative remainder
// plus 1 (hashBucket), so a faulty hash never reaches outside the table.
template <class T = TvObject>
class Hashtable : public Container<T> {
 public:
  using Bucket = HashBucket<T>;

  TV_OBJECT_NEW(Hashtable)

  // Fixes the range through `rangeInitial` (only the first call has an effect); then the
  // subclass part.
  void init() override { rangeInitial(); }

  // Adds `e` when no element of its bucket is equal to it and answers true; otherwise adds
  // nothing and answers false.
  bool insert(T* e) override {
    if (has(e)) return false;
    bucketToFill(hashFunction(e))->append(e);
    this->insertPart(e);
    return true;
  }

  // Answers true when the bucket of `e` holds an equal element.
  bool has(T* e) override { return inxHas(e, hashFunction(e)); }

  // Fixes the range at 32; a subclass binds it as `range(n)` with its own number.
  virtual void rangeInitial() { range(defaultHashRange); }

  // Answers the bucket number of `e`, 1..range; the subclass part alone decides it.
  virtual int32_t hashFunction(T*) { return 1; }

  // Appends `e` to its bucket without any test, so an element may be held twice.
  virtual void fastInsert(T* e) { bucketToFill(hashFunction(e))->append(e); }

  // Answers true when bucket `h` exists and holds an element x with equal(x, e). For callers
  // that know the bucket number already.
  virtual bool inxHas(T* e, int32_t h) {
    Bucket* b = bucketAt(h);
    if (b == nullptr) return false;
    for (auto* n = b->head; n != nullptr; n = n->next) {
      if (this->equal(n->element, e)) return true;
    }
    return false;
  }

  // Prints one line per bucket that holds elements, in bucket order: "[", the bucket number,
  // "]: ", each element by `displayElement` without separator, and a line end.
  virtual void status() {
    for (int32_t i = 1; i <= rangeCount; ++i) {
      Bucket* b = buckets[i - 1];
      if (b == nullptr || b->head == nullptr) continue;
      screen() << '[' << i << "]: ";
      for (auto* n = b->head; n != nullptr; n = n->next) this->displayElement(n->element);
      screen() << '\n';
    }
  }

  // Gives the table `n` buckets when it has none yet; otherwise changes nothing.
  void range(int32_t n) {
    if (rangeCount > 0 || n <= 0) return;
    buckets = static_cast<Bucket**>(
        arena::allocateFor(this, sizeof(Bucket*) * static_cast<std::size_t>(n), alignof(Bucket*)));
    for (int32_t i = 0; i < n; ++i) buckets[i] = nullptr;
    rangeCount = n;
  }

  // Answers the number of buckets; 0 before `init`.
  int32_t rangeSize() const { return rangeCount; }

  // Unlinks the first node of the bucket of `e` that holds `e` itself (identity, not
  // `equal`); nothing when it is not there.
  void delete_(T* e) {
    Bucket* b = bucketAt(hashFunction(e));
    if (b != nullptr) b->delete_(e);
  }

  // Runs `body(current)` for every element, bucket by bucket from 1 to the range, in list
  // order within a bucket. The table must not change meanwhile.
  template <class Body>
  void scan(Body&& body) {
    for (int32_t i = 1; i <= rangeCount; ++i) {
      Bucket* b = buckets[i - 1];
      if (b == nullptr) continue;
      for (auto* n = b->head; n != nullptr; n = n->next) body(n->element);
    }
  }

  // Runs `body(current)` for every element of bucket `i` in list order; nothing when that
  // bucket was never made.
  template <class Body>
  void indexscan(int32_t i, Body&& body) {
    Bucket* b = bucketAt(i);
    if (b == nullptr) return;
    for (auto* n = b->head; n != nullptr; n = n->next) body(n->element);
  }

 private:
  int32_t slotOf(int32_t h) const {
    return (h >= 1 && h <= rangeCount) ? h : hashBucket(h, rangeCount);
  }

  Bucket* bucketAt(int32_t h) const {
    if (rangeCount == 0) return nullptr;
    return buckets[slotOf(h) - 1];
  }

  Bucket* bucketToFill(int32_t h) {
    if (rangeCount == 0) rangeInitial();
    if (rangeCount == 0) range(defaultHashRange);
    Bucket*& b = buckets[slotOf(h) - 1];
    if (b == nullptr) {
      b = new Bucket(this);
      b->init();
    }
    return b;
  }

  Bucket** buckets = nullptr;
  int32_t rangeCount = 0;
};
