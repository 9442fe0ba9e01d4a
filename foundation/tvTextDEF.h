#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/arena.h"

// A NUL-terminated byte string on the heap. `chars` none means the empty text. The bytes are
// unsigned 8-bit values; a NUL byte always ends the string.
class CString {
 public:
  CString() = default;
  CString(const CString&) = delete;
  CString& operator=(const CString&) = delete;

 protected:
  char* chars = nullptr;
};

// The value type of tuple columns: a byte string compared as unsigned bytes.
//
// A `TvText` is either a builder, which `put` and `fromText` change, or an interned value:
// the one object that the run keeps for its byte string, immutable, living in the arena and
// handed out as `const TvText*`. Tuples hold interned values only, so two tuple values are
// equal exactly when they are the same object. Every text knows its weight (the sum of i times
// its i-th unsigned byte, i from 1, in wrapping 32-bit arithmetic), kept up to date by `put`
// and `fromText`, so the tuple hash never reads the bytes again.
class TvText : public CString, public ArenaObject {
 public:
  // Creates the empty text.
  TvText() = default;
  ~TvText();

  // Answers the number of bytes before the terminating NUL.
  int32_t length() const { return size; }

  // Appends the byte `ch`. A NUL byte ends a value, so putting one changes nothing.
  // Never called on an interned value.
  void put(char ch);

  // Makes this text a copy of `text`, up to its first NUL byte. Never called on an interned
  // value.
  void fromText(std::string_view text);

  // Answers a new general text holding the same bytes in the same order.
  std::string toText() const { return std::string(data(), static_cast<std::size_t>(size)); }

  // Answers the bytes, NUL-terminated; "" for the empty text.
  const char* data() const { return chars == nullptr ? "" : chars; }
  std::string_view view() const { return std::string_view(data(), static_cast<std::size_t>(size)); }

  // Answers the weight used by the tuple hash.
  uint32_t weight() const { return textWeight; }

  // Answers true when this is the run's one object for its byte string.
  bool isInterned() const { return interned; }

  // Answers the run's one object for `bytes` (cut at its first NUL byte), creating it on first
  // request.
  static const TvText* intern(std::string_view bytes);
  // Answers the interned object equal to `value`: `value` itself when it is interned already.
  static const TvText* intern(const TvText& value);
  // Answers the interned empty value.
  static const TvText* empty();

  // Compares in unsigned byte order: the first differing byte decides, and a proper prefix
  // sorts first. Answers <0, 0 or >0. Inline and mostly decided by the first eight bytes
  // held in one word: index trees compare values on every step of every insertion.
  static int compare(const TvText& a, const TvText& b) {
    if (&a == &b) return 0;
    if (a.head != b.head) return a.head < b.head ? -1 : 1;
    const int32_t common = a.size < b.size ? a.size : b.size;
    if (common > headBytes) {
      const int c = std::memcmp(a.chars + headBytes, b.chars + headBytes,
                                static_cast<std::size_t>(common - headBytes));
      if (c != 0) return c < 0 ? -1 : 1;
    }
    return a.size < b.size ? -1 : (a.size > b.size ? 1 : 0);
  }

  // Answers the first eight bytes as one word, the first byte most significant: when two
  // values' words differ, they order as `compare` orders the values.
  uint64_t leadingWord() const { return head; }

  // Answers the weight of `bytes`.
  static uint32_t weightOf(std::string_view bytes);

  // Answers the scratch word of the sorts over interned values, which keep in it the value's
  // place in their own table; it means nothing outside such a sort, which checks it against
  // that table before trusting it.
  uint32_t sortSlot() const { return slot; }
  // Sets the scratch word that `sortSlot` answers; allowed on interned values.
  void setSortSlot(uint32_t s) const { slot = s; }

 private:
  struct InternTag {};
  TvText(InternTag, std::string_view bytes);

  // The number of leading bytes kept in `head`.
  static constexpr int32_t headBytes = 8;

  // Answers `head` for `bytes`.
  static uint64_t headOf(std::string_view bytes);

  int32_t size = 0;
  uint32_t textWeight = 0;
  bool interned = false;
  // The scratch word of `sortSlot`, in padding the object has anyway.
  mutable uint32_t slot = 0;
  // The first `headBytes` bytes, the first one most significant, zero after the end: since a
  // value holds no NUL byte, comparing heads as numbers compares the first eight bytes in
  // unsigned byte order, a proper prefix first.
  uint64_t head = 0;
};

// Answers true when `a` and `b` hold the same bytes. Interned values compare by identity.
inline bool equalText(const TvText* a, const TvText* b) {
  if (a == b) return true;
  if (a->isInterned() && b->isInterned()) return false;
  return a->view() == b->view();
}
