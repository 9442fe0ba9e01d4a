/*
 * Builds and prints the position lists of disjointness keys, decides whether two events exclude
 * each other under such a key, and keeps one probability sum per key group. The sums need `reset`
 * with a key before `sumOf`, which gathers a tuple's values at the key positions and has
 * `sumOfValues` find or create their group. Callers change a sum through the reference they get
 * back.
 */
#include "events/eventAttributesDEF.h"

#include <algorithm>

#include "events/basicEventDEF.h"
#include "foundation/tupleDEF.h"

namespace {

// The first table size of the key groups; a power of two.
constexpr std::size_t firstGroupSlots = 64;

}  // namespace

void ListOfInteger::display(std::ostream& out, int /*indentation*/) {
  std::string text;
  displayTo(text);
  out << text;
}

void ListOfInteger::displayTo(std::string& out) const {
  out += '(';
  // The counter runs over all elements, so a position not above the one before prints only
  // the separator and "dk".
  int32_t i = 0;
  bool firstElement = true;
  for (const Element* e = head; e != nullptr; e = e->next) {
    ++i;
    if (!firstElement) out += ',';
    firstElement = false;
    // Positions [2,4] print "(av,dk,av,dk)": the counter is 1 at the first element, so one "av"
    // precedes its "dk", and 3 at the second, so one more does.
    while (i < e->value) {
      out += "av,";
      ++i;
    }
    out += "dk";
  }
  out += ')';
}

void ListOfInteger::append(int32_t position) {
  Element* e = new Element();
  e->value = position;
  if (head == nullptr) {
    head = e;
  } else {
    // The last element is found from `head` when the list was filled by direct links.
    Element* tail = last;
    if (tail == nullptr) {
      tail = head;
      while (tail->next != nullptr) tail = tail->next;
    }
    tail->next = e;
  }
  last = e;
}

void EventAttributes::display(std::ostream& out, int indentation) {
  tabulate(out, indentation);
  out << '#';
  if (name != nullptr) out << name->view();
  if (keyPositions != nullptr) keyPositions->display(out, 0);
}

EventAttributes* EventAttributes::clone() {
  auto* copy = new EventAttributes();
  copy->name = name;
  copy->keyPositions = keyPositions;
  return copy;
}

bool EventAttributes::areDisjoint(const BasicEvent* first, const BasicEvent* second) const {
  if (keyPositions == nullptr) return false;
  if (first == nullptr || second == nullptr) return false;
  if (first->attributes == nullptr || second->attributes == nullptr) return false;
  if (first->independent || second->independent) return false;
  if (first->attributes->name != second->attributes->name) return false;
  for (const ListOfInteger::Element* e = keyPositions->head; e != nullptr; e = e->next) {
    const TvText* a = first->get(e->value);
    const TvText* b = second->get(e->value);
    // A missing value proves no agreement on the key, so the events do not count as exclusive.
    if (a == nullptr || b == nullptr) return false;
    if (!equalText(a, b)) return false;
  }
  return true;
}

void KeyGroupSums::reset(const ListOfInteger* positions) {
  key = positions;
  width = 0;
  if (key != nullptr) {
    for (const ListOfInteger::Element* e = key->head; e != nullptr; e = e->next) ++width;
  }
  groups = 0;
  slots.clear();
  keyValues.clear();
}

void KeyGroupSums::reserve(std::size_t more) {
  // Doubling keeps the size a power of two: 100 groups asked of an empty table pass 64 and 128
  // (400 > 384) and settle at 256.
  std::size_t size = slots.empty() ? firstGroupSlots : slots.size();
  while ((groups + more) * 4 > size * 3) size *= 2;
  if (size != slots.size()) grow(size);
}

void KeyGroupSums::grow(std::size_t size) {
  std::vector<Slot> old;
  old.swap(slots);
  slots.assign(size, Slot{});
  const std::size_t mask = slots.size() - 1;
  // Slots move with their stored hash and sum; `keyAt` stays valid because `keyValues` is
  // untouched. The groups are distinct, so no keys are compared.
  for (const Slot& s : old) {
    if (s.keyAt == noGroup) continue;
    std::size_t i = s.hash & mask;
    while (slots[i].keyAt != noGroup) i = (i + 1) & mask;
    slots[i] = s;
  }
}

// The reference holds only until the table grows or is reset, so use it before asking for another
// group.
double& KeyGroupSums::sumOf(const Tuple* tuple) {
  probe.clear();
  for (const ListOfInteger::Element* e = key->head; e != nullptr; e = e->next) {
    probe.push_back(tuple->get(e->value));
  }
  return sumOfValues(probe.data());
}

double& KeyGroupSums::sumOfValues(const TvText* const* values) {
  if (slots.empty()) grow(firstGroupSlots);
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (int32_t k = 0; k < width; ++k) {
    hash = (hash ^ reinterpret_cast<uintptr_t>(values[k])) * 0x100000001b3ULL;
    // Folds high bits down, since only the low 32 bits are kept and the mask takes the lowest of
    // those.
    hash ^= hash >> 29;
  }
  const std::size_t mask = slots.size() - 1;
  const auto shortHash = static_cast<uint32_t>(hash);
  std::size_t i = shortHash & mask;
  const std::size_t n = static_cast<std::size_t>(width);
  // Ends because at least a quarter of the slots stays free. With an empty key the ranges compared
  // are empty, so every tuple lands in one group.
  while (slots[i].keyAt != noGroup) {
    const Slot& s = slots[i];
    if (s.hash == shortHash &&
        std::equal(values, values + n, keyValues.begin() + static_cast<std::ptrdiff_t>(s.keyAt))) {
      return slots[i].sum;
    }
    i = (i + 1) & mask;
  }
  // With 64 slots the 49th group (196 > 192) doubles the table first; the search then restarts
  // because `i` belonged to the old mask.
  if ((groups + 1) * 4 > slots.size() * 3) {
    grow(slots.size() * 2);
    return sumOfValues(values);
  }
  ++groups;
  slots[i].hash = shortHash;
  slots[i].keyAt = static_cast<uint32_t>(keyValues.size());
  keyValues.insert(keyValues.end(), values, values + n);
  return slots[i].sum;
}
