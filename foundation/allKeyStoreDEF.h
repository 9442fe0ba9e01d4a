#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/aBinTreeDEF.h"
#include "foundation/binTreeDEF.h"
#include "foundation/keyChainsDEF.h"
#include "foundation/prefetch.h"

struct KeyIndexSet;

// The in-memory store keyed on whole tuples: the all-key store of a `wood`, which detects
// duplicates and is the relation's primary index. It holds one tuple per key, so it needs no
// tree of key nodes: an open-addressing hash table over the tuples' interned value pointers
// answers the duplicate test and `inStorage`, and an array of the tuples, sorted on the first
// ordered read after a change, gives every scan and selection the key order of `aBinTree`
// keyed on whole tuples, with the same results in the same order.
//
// The hash table is built on the first look-up: a store whose every insertion is promised
// new (`insert` with `flag` false), such as the new tuples of one evaluation step, is a plain
// array. Both arrays live outside the arena (large ones in huge pages, see largeArray.h) and
// are given back when they grow. A store must not be changed while one of its scans runs;
// selections read a copy taken at their start (or, for all tuples, at the first `get_tuple`).
class AllKeyStore : public ColumnFilters<AllKeyStore> {
 public:
  // The scanner of `scan`: the tuples in key order, then the zero-arity tuple of a store
  // without other tuples.
  class implementationScanner : public storageImplementationScanner {
   public:
    explicit implementationScanner(AllKeyStore* store) : store(store) {}
    void firstOP() override;
    void nextOP() override;

   private:
    AllKeyStore* store;
    // The index in the sorted array of the tuple to deliver next.
    int32_t next = 0;
  };

  AllKeyStore();
  ~AllKeyStore() override;

  storageImplementationScanner* newScanner() override { return new implementationScanner(this); }
  // True when there is no zero-arity tuple and no other tuple.
  bool Empty() override;
  // Stores `tuple` unless an equal tuple is stored; answers that stored tuple, or none when
  // `tuple` was new and is now stored. The key is always the whole tuple: `positions` is
  // ignored. `flag` false promises that no equal tuple is stored and skips the look-up.
  // `arity` becomes the tuple's size.
  Tuple* insert(Tuple* tuple, ARITY_LIST_CLASS* positions, bool flag) override;
  // Answers the zero-arity tuple when one is set; otherwise the stored tuple equal to
  // `tuple`, or none.
  Tuple* inStorage(Tuple* tuple) override;
  void set_action() override;
  Tuple* get_tuple() override;
  void scan_less(SP_LIST* key) override;
  void scan_lessEqual(SP_LIST* key) override;
  void scan_equal(SP_LIST* key) override;
  void scan_greater(SP_LIST* key) override;
  void scan_greaterEqual(SP_LIST* key) override;
  void scan_NotEqual(SP_LIST* key) override;
  TList* getProjectedTuple() override;
  // A copy for another relation, each tuple adjusted as `aBinTree::clone` adjusts it, in key
  // order; the same trace at level 4 of "relation".
  TupleStorage* clone(EventAttributes* targetAttributes, double weight,
                      const std::string* targetName) override;

  // `clone` through the map of adjusted tuples that every store of one store copy shares
  // (`copies` none: no sharing).
  AllKeyStore* cloneShared(EventAttributes* targetAttributes, double weight,
                           const std::string* targetName, aBinTree::CloneMap* copies);

  // Runs `body(tuple)` for every tuple that `scan` delivers, but in the order of the tuple
  // array as it stands, without sorting it first: the order of insertion since the last
  // ordered read, which is mostly the order of the tuples in memory.
  template <class Body>
  void scanUnordered(Body&& body) const {
    for (int32_t i = 0; i < tupleTotal; ++i) body(tuples[i]);
    if (tupleTotal == 0 && zeroArityTuple != nullptr) body(zeroArityTuple);
  }
  // Sets the single tuple of an arity-0 relation; `tupleCount` becomes 1.
  void setZeroArityTuple(Tuple* t);
  // Answers the zero-arity tuple, or none.
  Tuple* getZeroArityTuple() const { return zeroArityTuple; }
  // Makes room for `more` further tuples in the tuple array and, when `hashing` or the table
  // exists, in the hash table: the table grown once to the size single insertions would give.
  void expect(int32_t more, bool hashing);
  // Gives back the arrays outside the arena and drops the key indexes; the store is empty
  // afterwards. Only for a store that no scan or holder reads any more.
  void releaseArrays();

  // Answers the store's index of its tuples on the 1-based key `positions`, made on the first
  // request (and after `dropKeyIndexes`) and kept complete by every insertion: its chains
  // hold their tuples in key order, the order of `scan`, as a hash join's table built from
  // the scan would. Valid until the next insertion, when it must be asked for again.
  const KeyChains& keyIndex(const std::vector<int32_t>& positions);
  // The same index with its chains in the order of insertion instead, for readers to whom
  // the order of the tuples of a key does not matter: kept without sorting.
  const KeyChains& unorderedKeyIndex(const std::vector<int32_t>& positions);
  // Drops the index on `positions` and refuses it until `dropKeyIndexes`: a caller found it
  // not worth keeping.
  void refuseKeyIndex(const std::vector<int32_t>& positions);
  // Answers true when the index on `positions` is refused.
  bool refusesKeyIndex(const std::vector<int32_t>& positions) const;
  // Answers the tuples inserted since the store's first call of this function after the
  // last `dropKeyIndexes`, in insertion order; `base` receives the number of tuples the
  // store held at that call. Kept, as the key indexes are, until `dropKeyIndexes`.
  const std::vector<Tuple*>& insertionLog(int32_t& base);
  // Drops the key indexes, insertion logs and refusals of every store that holds one (their
  // memory is given back).
  static void dropKeyIndexes();
  // Answers true when `a` comes before `b` in key order (tuples of one arity).
  static bool keyBefore(const Tuple* a, const Tuple* b);

  // Answers the hash of a key of `count` interned value pointers: equal keys hold the same
  // objects.
  static uint64_t hashOf(const TvText* const* values, int32_t count) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(count);
    for (int32_t i = 0; i < count; ++i) {
      h ^= reinterpret_cast<uintptr_t>(values[i]);
      h *= 0xff51afd7ed558ccdull;
      h ^= h >> 32;
    }
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 29;
    return h;
  }
  // Asks the processor to load the slot where a look-up of the key with `hash` starts, so
  // that a look-up some calls later finds it in the cache. Changes nothing: a table that
  // grows before that look-up only makes the hint useless.
  void prefetchSlot(uint64_t hash) const {
    if (slots != nullptr) prefetchLine(&slots[static_cast<std::size_t>(hash) & slotMask]);
  }
  // `prefetchSlot` for the key `key` (hashed only when the table exists).
  void prefetch(const SP_LIST* key) const {
    if (slots != nullptr) prefetchSlot(hashOf(key->valueArray(), key->size()));
  }
  // Asks the processor to load the stored tuple that a look-up of the key with `hash` would
  // compare first: the first one from the key's slot on whose tag matches, unless an empty
  // slot comes first. Reads the slots (best after `prefetchSlot`); changes nothing.
  void prefetchStored(uint64_t hash) const;

 private:
  // What `get_tuple` reads: nothing, `selected`, or every tuple (taken at the first read).
  enum class ScanMode { noSelection, listSelection, allTuples };

  // Sorts the tuples added since the last ordered read into the sorted array.
  void sortNew();
  // Answers the slot array index where `key` is stored or would go, and its tag.
  std::size_t probe(const SP_LIST* key, uint64_t hash, bool& found) const;
  // Puts every stored tuple into a fresh table of `slotCount` slots.
  void rehash(std::size_t slotCount);
  // Builds the hash table of the stored tuples unless it exists.
  void ensureHash();
  // Makes room for one more tuple in the hash table (building it on first use).
  void reserveSlot();
  // Makes room for one more tuple in `tuples`.
  void reserveTuple();
  // Answers the stored tuple with the values of `key`, or none.
  Tuple* find(const SP_LIST* key);

  // Selections.
  void clearSelection();
  // Makes `selected` the selection when it holds a tuple; otherwise no selection.
  void finishSelection();
  // Selects the sorted tuples from index `from` up to `to` (exclusive).
  void selectRange(int32_t from, int32_t to);
  // Answers the index of the first sorted tuple that sorts after `key` (or equals it, with
  // `orEqual` false); `key` has the stored arity.
  int32_t boundOf(const SP_LIST* key, bool orEqual);
  // The selection frame of the two-column filters.
  friend class ColumnFilters<AllKeyStore>;
  void beginFilter() { clearSelection(); }
  void keepFiltered(Tuple* t) { select(t); }
  void endFilter() { finishSelection(); }
  // Appends `t` to `selected`.
  void select(Tuple* t);

  // The stored tuples; [0, sortedCount) in ascending key order, the rest in insertion order.
  Tuple** tuples = nullptr;
  int32_t tupleTotal = 0;
  int32_t tupleCapacity = 0;
  int32_t sortedCount = 0;
  // Open addressing with linear probing: a slot is 0 or a tuple's address with the top 16
  // bits of its hash above the 48 address bits. `slotMask` + 1 slots, none before the first
  // look-up, after which it holds every stored tuple; `hashed` is the number it holds.
  uint64_t* slots = nullptr;
  std::size_t slotMask = 0;
  int32_t hashed = 0;
  Tuple* zeroArityTuple = nullptr;

  ScanMode scanMode = ScanMode::noSelection;
  bool firstPending = false;
  // True while the store has key indexes or refusals (see `keyIndex`), held beside the
  // store: most stores never have one.
  bool keyIndexed = false;
  // Answers the store's key index set, made on first need.
  KeyIndexSet& indexSet();
  // The selected tuples (outside the arena, given back when the selection ends).
  Tuple** selected = nullptr;
  int32_t selectedCount = 0;
  int32_t selectedCapacity = 0;
  int32_t selectedCursor = 0;
};

// Answers true when `storage` is one of the in-memory stores (`aBinTree` or `AllKeyStore`).
bool isInMemoryStorage(TupleStorage* storage);
