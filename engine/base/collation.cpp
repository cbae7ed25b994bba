/*
 * Orders text by ICU's rules for a locale, and finds or makes the collator that does it.
 * Collation::For looks in a lock-free table first and takes a mutex only on a miss; the free
 * Collate functions go through it on each call and then compare. Short text that needs decoding is
 * converted to UTF-16 on the stack, while longer text is fed to ICU unit by unit through
 * DecodingIterator. Where there is no collator, or the iterator comparison fails, the bytes
 * decide. Collators handed out are never freed, so a reference from For stays valid.
 */
#include "base/collation.h"

#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/uiter.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "base/allocation_failure.h"
#include "base/code_page.h"
#include "base/locale_services.h"
#include "base/unaligned.h"

namespace ds {

namespace {

// Names are at most 100 characters; text up to this length is compared from
// buffers on the stack.
constexpr size_t kStackChars = 256;

int Sign(UCollationResult result) { return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0; }

// ICU takes lengths as int32_t, and ucol_strcoll reads a length of -1 as zero-terminated text, so
// a large size must not be cast unchecked.
int32_t ClampLength(size_t length) { return static_cast<int32_t>(std::min<size_t>(length, INT32_MAX)); }

// Bytes, then the shorter first: the order when ICU could not be had.
int CompareBytes(const void* a, size_t aLength, const void* b, size_t bLength) {
  // memcmp promises only a sign, which is folded to -1 or 1. "ab" and "abc" tie over two bytes,
  // and the length then gives -1.
  int result = std::memcmp(a, b, std::min(aLength, bLength));
  if (result != 0) return result < 0 ? -1 : 1;
  return aLength < bLength ? -1 : aLength > bLength ? 1 : 0;
}

// Each byte gives exactly one UTF-16 unit, so `out` needs room for `length` units and no
// terminator is written.
void Widen(const char* text, size_t length, char16_t* out) {
  for (size_t i = 0; i < length; ++i) out[i] = Windows1251ToUnicode(static_cast<uint8_t>(text[i]));
}

char16_t LoadUtf16Le(const uint8_t* text, size_t index) { return LoadU16(text + 2 * index); }

void CopyUtf16Le(const uint8_t* text, size_t length, char16_t* out) {
  for (size_t i = 0; i < length; ++i) out[i] = LoadUtf16Le(text, i);
}

// A UCharIterator over text that needs decoding unit by unit, so that long
// text reaches ICU without a converted copy.
char16_t DecodeWindows1251(const void* text, int32_t index) {
  return Windows1251ToUnicode(static_cast<const uint8_t*>(text)[index]);
}

char16_t DecodeUtf16Le(const void* text, int32_t index) {
  return LoadUtf16Le(static_cast<const uint8_t*>(text), static_cast<size_t>(index));
}

// Decode is a template argument because ICU's callbacks are plain function pointers: each encoding
// gets its own set of static functions, with the text carried in `context`. Positions count UTF-16
// units, and the text is borrowed, so it must outlive the iterator.
template <char16_t (*Decode)(const void*, int32_t)>
struct DecodingIterator {
  static int32_t GetIndex(UCharIterator* it, UCharIteratorOrigin origin) {
    switch (origin) {
      case UITER_ZERO:
      case UITER_START:
        return 0;
      case UITER_CURRENT:
        return it->index;
      case UITER_LIMIT:
      case UITER_LENGTH:
        return it->length;
    }
    return -1;
  }
  static int32_t Move(UCharIterator* it, int32_t delta, UCharIteratorOrigin origin) {
    int64_t position = 0;
    switch (origin) {
      case UITER_ZERO:
      case UITER_START:
        position = delta;
        break;
      case UITER_CURRENT:
        // The sum is made in 64 bits because index plus delta could overflow 32.
        position = int64_t{it->index} + delta;
        break;
      case UITER_LIMIT:
      case UITER_LENGTH:
        position = int64_t{it->length} + delta;
        break;
    }
    // A move past either end stops at that end: with length 10 and index 8, a delta of 5 lands on
    // 10.
    it->index = static_cast<int32_t>(std::clamp<int64_t>(position, 0, it->length));
    return it->index;
  }
  static UBool HasNext(UCharIterator* it) { return it->index < it->length; }
  static UBool HasPrevious(UCharIterator* it) { return it->index > 0; }
  static UChar32 Current(UCharIterator* it) {
    return it->index < it->length ? Decode(it->context, it->index) : U_SENTINEL;
  }
  // Gives one code unit, not a code point, so the halves of a surrogate pair come out in two
  // calls. At the end the index stays put and the sentinel is returned.
  static UChar32 Next(UCharIterator* it) {
    return it->index < it->length ? Decode(it->context, it->index++) : U_SENTINEL;
  }
  static UChar32 Previous(UCharIterator* it) { return it->index > 0 ? Decode(it->context, --it->index) : U_SENTINEL; }
  static int32_t Reserved(UCharIterator*, int32_t) { return 0; }
  // The index is the whole state, since the text and its length do not change after Set.
  static uint32_t GetState(const UCharIterator* it) { return static_cast<uint32_t>(it->index); }
  static void SetState(UCharIterator* it, uint32_t state, UErrorCode* status) {
    if (status == nullptr || U_FAILURE(*status)) return;
    // A state equal to the length is valid: it is the position after the last unit.
    if (state > static_cast<uint32_t>(it->length)) {
      *status = U_INDEX_OUTOFBOUNDS_ERROR;
    } else {
      it->index = static_cast<int32_t>(state);
    }
  }

  static void Set(UCharIterator* it, const void* text, int32_t length) {
    *it = UCharIterator{};
    it->context = text;
    it->length = length;
    it->start = 0;
    it->index = 0;
    it->limit = length;
    it->getIndex = GetIndex;
    it->move = Move;
    it->hasNext = HasNext;
    it->hasPrevious = HasPrevious;
    it->current = Current;
    it->next = Next;
    it->previous = Previous;
    it->reservedFn = Reserved;
    it->getState = GetState;
    it->setState = SetState;
  }
};

// The collators made so far, found without a lock: a fixed table of
// (locale, case) keys filled under a mutex and never emptied. Ids that map to
// the same ICU locale share one collator; ids ICU does not know share the
// collator of locale 0.
constexpr size_t kCacheSlots = 1024;

// A reader trusts `collation` only after seeing its key, so the key must be written last.
struct CacheSlot {
  std::atomic<uint64_t> key{0};  // 0: empty
  std::atomic<const Collation*> collation{nullptr};
};

CacheSlot g_slots[kCacheSlots];
std::mutex g_cacheMutex;

// Adding 1 keeps 0 free to mean an empty slot. Locale 0 gives 1 with case and 2 without; locale
// 0x0419 (1049) gives 2099 and 2100.
uint64_t CacheKey(uint32_t locale, bool ignoreCase) { return ((uint64_t{locale} << 1) | (ignoreCase ? 1 : 0)) + 1; }

// The product wraps modulo 2^64 and the shift keeps its top 10 bits, 0 to 1023, which match the
// 1024 slots. A larger table would need a smaller shift to spread over all of it.
size_t FirstSlot(uint64_t key) { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 54) % kCacheSlots; }

// Probes slot after slot from the key's first one, wrapping at the end. An empty slot proves the
// key absent because slots are never emptied; removing an entry would cut off keys stored beyond
// it.
const Collation* Lookup(uint64_t key) {
  for (size_t probe = 0, slot = FirstSlot(key); probe < kCacheSlots; ++probe, slot = (slot + 1) % kCacheSlots) {
    const uint64_t found = g_slots[slot].key.load(std::memory_order_acquire);
    if (found == key) return g_slots[slot].collation.load(std::memory_order_acquire);
    if (found == 0) return nullptr;
  }
  return nullptr;
}

// Under g_cacheMutex. False when the table is full.
bool Remember(uint64_t key, const Collation* collation) {
  for (size_t probe = 0, slot = FirstSlot(key); probe < kCacheSlots; ++probe, slot = (slot + 1) % kCacheSlots) {
    // Relaxed order is enough here, as the mutex already orders the writers among themselves.
    if (g_slots[slot].key.load(std::memory_order_relaxed) != 0) continue;
    // The collation goes in before the key. With the order reversed, a lock-free reader could
    // match the key and still load a null pointer.
    g_slots[slot].collation.store(collation, std::memory_order_release);
    g_slots[slot].key.store(key, std::memory_order_release);
    return true;
  }
  return false;
}

}  // namespace

// Runs ICU over each Windows-1251 byte from 1 to 255 on its own and records which ones give a
// single element with a primary weight. Byte 0 is not tried and keeps its bit clear. This happens
// once per collator, so later IsSingleElement calls only test a bit.
Collation::Collation(UCollator* collator, bool ignoreCase) : collator_(collator), ignoreCase_(ignoreCase) {
  if (collator_ == nullptr) return;  // bytes decide: no character is known to be simple
  for (int byte = 1; byte < 256; ++byte) {
    const char16_t character = Windows1251ToUnicode(static_cast<uint8_t>(byte));
    UErrorCode status = U_ZERO_ERROR;
    UCollationElements* elements = ucol_openElements(collator_, reinterpret_cast<const UChar*>(&character), 1, &status);
    // A byte whose elements cannot be had stays unmarked, which claims nothing about it.
    if (U_FAILURE(status)) continue;
    // A primary weight longer than two bytes arrives as a second element
    // marked as a continuation; it belongs to the first.
    constexpr int32_t kContinuationMark = 0xC0;
    int elementCount = 0;
    bool primary = false;
    for (int32_t element = ucol_next(elements, &status); U_SUCCESS(status) && element != UCOL_NULLORDER;
         element = ucol_next(elements, &status)) {
      // Elements of value 0 are wholly ignorable and do not count.
      if (element == 0 || (element & kContinuationMark) == kContinuationMark) continue;
      ++elementCount;
      // Holds the answer for the last counted element, which is enough because it is used only
      // when the count is 1.
      primary = ucol_primaryOrder(element) != 0;
    }
    ucol_closeElements(elements);
    // Four 64-bit words cover 256 bytes: byte 0xC0 (192) is bit 0 of word 3.
    if (U_SUCCESS(status) && elementCount == 1 && primary) singleElements_[byte / 64] |= uint64_t{1} << (byte % 64);
  }
}

// Opens and configures an ICU collator. The calls share one status, and ICU functions do nothing
// when handed a failed one, so a single check after the last covers them all.
Collation* Collation::Make(const char* icuLocale, bool ignoreCase) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open(icuLocale, &status);
  // Ignoring case means comparing on the secondary level: letters and their
  // accents count, case does not. The case level stays off, or case would
  // count again.
  ucol_setAttribute(collator, UCOL_STRENGTH, ignoreCase ? UCOL_SECONDARY : UCOL_TERTIARY, &status);
  ucol_setAttribute(collator, UCOL_CASE_LEVEL, UCOL_OFF, &status);
  ucol_setAttribute(collator, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
  if (U_FAILURE(status)) {
    // ucol_close accepts nullptr, so this serves both a failed open and a failed attribute.
    ucol_close(collator);
    collator = nullptr;
  }
  // An object is made even without a collator, and it then compares bytes. nullptr comes back only
  // when memory for the object itself runs out.
  return new (std::nothrow) Collation(collator, ignoreCase);
}

const Collation& Collation::For(uint32_t locale, bool ignoreCase) {
  const uint64_t key = CacheKey(locale, ignoreCase);
  if (const Collation* found = Lookup(key)) return *found;

  // The first use of this (locale, case): find or make the collator of the
  // ICU locale behind it. The list only grows, and only here.
  struct Made {
    std::string name;
    bool ignoreCase;
    Collation* collation;
  };
  // Allocated and never deleted, so the list is not destroyed by static destructors while other
  // threads may still be comparing.
  static auto* made = new (std::nothrow) std::vector<Made>();
  static Collation bytewise(nullptr, false);
  static Collation bytewiseIgnoringCase(nullptr, true);
  const Collation& none = ignoreCase ? bytewiseIgnoringCase : bytewise;

  std::lock_guard<std::mutex> guard(g_cacheMutex);
  // Another thread may have added the key between the first lookup and taking the lock.
  if (const Collation* found = Lookup(key)) return *found;
  std::string name = IcuLocaleForLcid(locale);
  if (name.empty()) name = IcuLocaleForLcid(0);  // an id ICU does not know reads as 0
  if (name.empty() || made == nullptr) return none;
  Collation* collation = nullptr;
  for (const Made& entry : *made) {
    if (entry.ignoreCase == ignoreCase && entry.name == name) collation = entry.collation;
  }
  if (collation == nullptr) {
    // Room is reserved before the collator is made, so the push_back below does not have to grow
    // the list and cannot fail with a new collator in hand.
    if (!AllocationSucceeded([&] { made->reserve(made->size() + 1); })) {
      return none;
    }
    collation = Make(name.c_str(), ignoreCase);
    if (collation == nullptr) return none;
    made->push_back({std::move(name), ignoreCase, collation});
  }
  // A full table (more ids than ICU knows) leaves this id uncached: it is
  // looked up again next time and finds its collator in the list by name.
  Remember(key, collation);
  return *collation;
}

int Collation::Compare(const char* a, size_t aLength, const char* b, size_t bLength) const {
  if (collator_ == nullptr) return CompareBytes(a, aLength, b, bLength);
  // Both texts must fit: one long text sends both through iterators. The limit also makes the
  // int32_t casts below exact.
  if (aLength <= kStackChars && bLength <= kStackChars) {
    char16_t x[kStackChars];
    char16_t y[kStackChars];
    Widen(a, aLength, x);
    Widen(b, bLength, y);
    return Sign(ucol_strcoll(collator_, x, static_cast<int32_t>(aLength), y, static_cast<int32_t>(bLength)));
  }
  UCharIterator x;
  UCharIterator y;
  DecodingIterator<DecodeWindows1251>::Set(&x, a, ClampLength(aLength));
  DecodingIterator<DecodeWindows1251>::Set(&y, b, ClampLength(bLength));
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult result = ucol_strcollIter(collator_, &x, &y, &status);
  // The fallback sees the original bytes and full lengths, not the iterators, which ICU may have
  // left anywhere.
  return U_SUCCESS(status) ? Sign(result) : CompareBytes(a, aLength, b, bLength);
}

int Collation::CompareWide(const char16_t* a, size_t aLength, const char16_t* b, size_t bLength) const {
  // Lengths are in units, so they are doubled to count bytes.
  if (collator_ == nullptr) return CompareBytes(a, aLength * 2, b, bLength * 2);
  return Sign(ucol_strcoll(collator_, a, ClampLength(aLength), b, ClampLength(bLength)));
}

int Collation::CompareStoredWide(const uint8_t* a, size_t aLength, const uint8_t* b, size_t bLength) const {
  if (collator_ == nullptr) return CompareBytes(a, aLength * 2, b, bLength * 2);
  // The stored bytes may lie at an odd address, where they cannot be read as char16_t, so they are
  // copied unit by unit first.
  if (aLength <= kStackChars && bLength <= kStackChars) {
    char16_t x[kStackChars];
    char16_t y[kStackChars];
    CopyUtf16Le(a, aLength, x);
    CopyUtf16Le(b, bLength, y);
    return Sign(ucol_strcoll(collator_, x, static_cast<int32_t>(aLength), y, static_cast<int32_t>(bLength)));
  }
  UCharIterator x;
  UCharIterator y;
  DecodingIterator<DecodeUtf16Le>::Set(&x, a, ClampLength(aLength));
  DecodingIterator<DecodeUtf16Le>::Set(&y, b, ClampLength(bLength));
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult result = ucol_strcollIter(collator_, &x, &y, &status);
  return U_SUCCESS(status) ? Sign(result) : CompareBytes(a, aLength * 2, b, bLength * 2);
}

// Returns 0 when there is no collator or ICU gives no key. A real key is at least one byte long
// because of its terminating zero, so 0 cannot be mistaken for one.
size_t Collation::SortKey(const char16_t* text, size_t length, uint8_t* key, size_t capacity) const {
  if (collator_ == nullptr) return 0;
  const int32_t written = ucol_getSortKey(collator_, text, ClampLength(length), key, ClampLength(capacity));
  return written > 0 ? static_cast<size_t>(written) : 0;
}

int CollateStrings(uint32_t locale, bool ignoreCase, const char* a, const char* b) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  return Collation::For(locale, ignoreCase).Compare(a, std::strlen(a), b, std::strlen(b));
}

int CollatePrefix(uint32_t locale, bool ignoreCase, const char* a, const char* b, uint32_t length) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  // strnlen stops at `length`, so a string need not be terminated if it has that many bytes. Bytes
  // and characters are the same count in Windows-1251.
  return Collation::For(locale, ignoreCase).Compare(a, strnlen(a, length), b, strnlen(b, length));
}

int CollateWideStrings(uint32_t locale, bool ignoreCase, const char16_t* a, uint32_t aLength, const char16_t* b,
                       uint32_t bLength) {
  if (a == nullptr) aLength = 0;
  if (b == nullptr) bLength = 0;
  // Gives ICU a valid pointer in place of nullptr, with the length already set to 0.
  static const char16_t kEmpty[1] = {0};
  return Collation::For(locale, ignoreCase).CompareWide(a ? a : kEmpty, aLength, b ? b : kEmpty, bLength);
}

int CompareWideBytes(const uint8_t* a, uint32_t aBytes, const uint8_t* b, uint32_t bBytes) {
  if (a == nullptr) aBytes = 0;
  if (b == nullptr) bBytes = 0;
  // Settles empty values by length alone, so memcmp is never handed a null pointer. Two empty
  // values give 0, and an empty one sorts before any other.
  if (aBytes == 0 || bBytes == 0) return aBytes < bBytes ? -1 : aBytes > bBytes ? 1 : 0;
  return CompareBytes(a, aBytes, b, bBytes);
}

}  // namespace ds
