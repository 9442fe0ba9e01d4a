/*
 * Builds, copies, compares and hashes rows of text values, each row an array of pointers to
 * interned TvTexts. Text from outside is interned on its way in, while values taken from another
 * list are already interned, and both go through appendValue, which has reserve make room first. A
 * clone shares its source's array, marked by capacity 0 in both lists, so the next append to
 * either one copies the array before writing. The join, equality and hash methods pick columns
 * through lists of 1-based positions and rely on get answering nullptr for a position that names
 * no value.
 */
#include "foundation/tupleDEF.h"

#include <cstring>
#include <ostream>

#include "foundation/arena.h"
#include "foundation/globals.h"

namespace {

// The level of "relation" whose statistics print the concatenation and comparison timers.
constexpr int statisticsLevel = 7;
// The level of "relation" that traces every step of the tuple hash.
constexpr int hashTraceLevel = 4;
// The capacity of a value array's first allocation when a list is filled value by value.
constexpr int32_t firstCapacity = 2;

// Answers an array of `n` values for the list `owner`, from where the list lives.
const TvText** allocateValues(const void* owner, int32_t n) {
  return static_cast<const TvText**>(
      arena::allocateFor(owner, sizeof(const TvText*) * static_cast<std::size_t>(n), alignof(const TvText*)));
}

bool statisticsOn() { return program().relationOutput.test(statisticsLevel); }

}  // namespace

// ---------------------------------------------------------------------------------------
// SP_LIST

void SP_LIST::init() {}

SP_LIST* SP_LIST::clone() {
  auto* c = static_cast<SP_LIST*>(new_());
  c->init();
  // Both lists read one array from now on; whichever changes first copies it.
  c->values = values;
  c->valueCount = valueCount;
  c->valueCapacity = 0;
  // The source gives up its capacity too, or it would append into the array the clone reads. With
  // 3 shared values, the next append on either side calls reserve(6), which copies the 3 pointers.
  valueCapacity = 0;
  return c;
}

const TvText* SP_LIST::first() {
  cursor = 1;
  return get(1);
}

const TvText* SP_LIST::next() {
  // The cursor moves on even past the end, so next keeps answering nullptr until first resets it.
  ++cursor;
  return get(cursor);
}

bool SP_LIST::equal(const SP_LIST* other) const {
  if (other == nullptr || other->valueCount != valueCount) return false;
  if (other->values == values) return true;
  // Values are interned: equal byte strings are one object.
  for (int32_t i = 0; i < valueCount; ++i) {
    if (values[i] != other->values[i]) return false;
  }
  return true;
}

bool SP_LIST::less(const SP_LIST* other) const {
  if (other == nullptr || other->valueCount != valueCount) return false;
  for (int32_t i = 0; i < valueCount; ++i) {
    // The sense is that of `other`: when this list is (b) and `other` is (a), compare answers 1
    // and the result is true.
    if (values[i] != other->values[i]) return TvText::compare(*values[i], *other->values[i]) > 0;
  }
  return false;
}

bool SP_LIST::greater(const SP_LIST* other) const {
  if (other == nullptr || other->valueCount != valueCount) return false;
  for (int32_t i = 0; i < valueCount; ++i) {
    if (values[i] != other->values[i]) return TvText::compare(*values[i], *other->values[i]) < 0;
  }
  return false;
}

int SP_LIST::compare(const SP_LIST& other) const {
  // Size decides before any value is read, so (z) sorts before (a, b).
  if (valueCount != other.valueCount) return valueCount < other.valueCount ? -1 : 1;
  for (int32_t i = 0; i < valueCount; ++i) {
    if (values[i] != other.values[i]) return TvText::compare(*values[i], *other.values[i]);
  }
  return 0;
}

bool SP_LIST::insert(std::string_view text) {
  appendValue(TvText::intern(text));
  return true;
}

bool SP_LIST::insertTvText(const TvText* value) {
  if (value == nullptr) return false;
  // A builder's own pointer must not be stored, because equal and equalByPos compare addresses.
  appendValue(TvText::intern(*value));
  return true;
}

void SP_LIST::reserve(int32_t n) {
  if (n <= valueCapacity) return;
  // A shared array (capacity 0) is copied even when it is large enough.
  if (valueCapacity == 0 && n < valueCount) n = valueCount;
  const TvText** fresh = allocateValues(this, n);
  if (valueCount > 0) std::memcpy(fresh, values, sizeof(const TvText*) * valueCount);
  // The old array is left untouched, since a clone may still be reading it.
  values = fresh;
  valueCapacity = n;
}

void SP_LIST::appendValue(const TvText* value) {
  if (valueCount >= valueCapacity) {
    // The request always exceeds valueCount, so the write below has room: 0 or 1 values ask for 2,
    // 3 values ask for 6.
    reserve(valueCount < firstCapacity ? firstCapacity : 2 * valueCount);
  }
  values[valueCount++] = value;
}

// ---------------------------------------------------------------------------------------
// Tuple

void Tuple::display(std::ostream& out, int) {
  std::string text;
  displayTo(text);
  out << text;
}

void Tuple::displayTo(std::string& out) const {
  out += '(';
  for (int32_t i = 1; i <= size(); ++i) {
    if (i > 1) out += ", ";
    out += get(i)->view();
  }
  out += ").";
}

Tuple* Tuple::clone() { return static_cast<Tuple*>(SP_LIST::clone()); }

Tuple* Tuple::concatValues2(Tuple* other, ARITY_LIST_CLASS* otherPositions,
                            ARITY_LIST_CLASS* positions) {
  auto* r = static_cast<Tuple*>(new_());
  r->init();
  const int32_t n = positions->count;
  r->reserve(n);
  const int32_t ownSize = size();
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t p = positions->positionAt(i);
    const TvText* value = nullptr;
    if (p >= 1 && p <= ownSize) {
      value = get(p);
    } else if (p > ownSize && other != nullptr && otherPositions != nullptr) {
      // With this tuple (a, b), `other` (c, d, e), otherPositions 3, 1 and positions 2, 3,
      // position 2 gives b, and position 3 reads otherPositions[1] = 3 and gives e: (b, e).
      value = other->get(otherPositions->positionAt(p - ownSize));
    }
    // A skipped position leaves no gap: later values move up and the result has fewer than n
    // values.
    if (value != nullptr) r->appendValue(value);
  }
  return r;
}

void Tuple::assignConcat2(const Tuple* source, const Tuple* other,
                          ARITY_LIST_CLASS* otherPositions, ARITY_LIST_CLASS* positions) {
  // Emptying first keeps reserve from copying old values. Neither `source` nor `other` may be this
  // tuple, as its values would be gone before they are read.
  clear();
  const int32_t n = positions->count;
  reserve(n);
  const int32_t sourceSize = source->size();
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t p = positions->positionAt(i);
    const TvText* value = nullptr;
    if (p >= 1 && p <= sourceSize) {
      value = source->get(p);
    } else if (p > sourceSize && other != nullptr && otherPositions != nullptr) {
      value = other->get(otherPositions->positionAt(p - sourceSize));
    }
    if (value != nullptr) appendValue(value);
  }
}

Tuple* Tuple::concat_by_number2(Tuple* other, ARITY_LIST_CLASS* otherPositions,
                                ARITY_LIST_CLASS* positions) {
  ConcatByNumberTiming timing;
  return concatValues2(other, otherPositions, positions);
}

Tuple* Tuple::concat_by_number(Tuple* other, ARITY_LIST_CLASS* positions) {
  Tuple* r = clone();
  const int32_t n = positions->count;
  // The clone still shares its array, so this one call both copies it and makes room for the n new
  // values.
  r->reserve(r->size() + n);
  for (int32_t i = 1; i <= n; ++i) {
    const TvText* value = other == nullptr ? nullptr : other->get(positions->positionAt(i));
    if (value != nullptr) r->appendValue(value);
  }
  return r;
}

bool Tuple::equalByPos(const Tuple* other, ARITY_LIST_CLASS* positionsA,
                       ARITY_LIST_CLASS* positionsB) const {
  const bool timed = statisticsOn();
  Timer& timer = program().equalByPosTime;
  if (timed) timer.start();
  bool answer = true;
  const int32_t n = positionsA->count;
  for (int32_t i = 1; i <= n; ++i) {
    const TvText* a = get(positionsA->positionAt(i));
    const TvText* b = other == nullptr ? nullptr : other->get(positionsB->positionAt(i));
    // Interned values: equal bytes are one object.
    if (a == nullptr || b == nullptr || a != b) {
      // Two missing values are both nullptr and would pass as equal, hence the separate null
      // tests. Leaving by break lets the timer stop below.
      answer = false;
      break;
    }
  }
  if (timed) timer.stop();
  return answer;
}

int32_t Tuple::hash(ARITY_LIST_CLASS* positions) const {
  uint32_t h = 0;
  uint32_t s = 0;
  OutputControl& trace = program().relationOutput;
  const bool traced = trace.test(hashTraceLevel);
  const int32_t n = positions->count;
  for (int32_t i = 1; i <= n; ++i) {
    const TvText* value = get(positions->positionAt(i));
    if (value != nullptr) s += value->weight();
    // A missing value still adds the running weight again: weights 5, none, 2 give s = 5, 5, 7 and
    // h = 5, 10, 17.
    h += s;
    if (traced) screen() << "H:" << static_cast<int32_t>(h) << '\n';
  }
  return static_cast<int32_t>(h);
}

// ---------------------------------------------------------------------------------------
// ConcatByNumberTiming

ConcatByNumberTiming::ConcatByNumberTiming() : running(statisticsOn()) {
  if (running) program().concatByNumberTime.start();
}

ConcatByNumberTiming::~ConcatByNumberTiming() {
  // The flag was fixed at construction, so stop runs only if start did, even if the statistics
  // level changes in between.
  if (running) program().concatByNumberTime.stop();
}
