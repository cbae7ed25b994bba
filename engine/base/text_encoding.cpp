/*
 * Decodes text to UTF-8 with ICU, going through UTF-16 in buffers of fixed size. The same
 * conversion runs twice: the first pass only adds up chunk sizes, the second appends the chunks to
 * a string reserved at that length. Both passes share the converters and the status, so each
 * starts by resetting them.
 */
#include "base/text_encoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>
#include <new>

#include "base/allocation_failure.h"

namespace ds {

namespace {

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

}  // namespace

DecodeResult DecodeToUtf8(std::string_view encoding, std::string_view bytes, std::string* out, size_t limit) {
  out->clear();
  const std::string name(encoding);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> source(ucnv_open(name.c_str(), &status));
  if (U_FAILURE(status) || !source) return DecodeResult::kUnknownEncoding;
  // ICU's default callback would substitute a character for invalid input and carry on without an
  // error.
  ucnv_setToUCallBack(source.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  std::unique_ptr<UConverter, ConverterCloser> utf8(ucnv_open("UTF-8", &status));
  if (U_FAILURE(status) || !utf8) return DecodeResult::kNoMemory;

  // Through small buffers of UTF-16 units and UTF-8 bytes, each chunk handed
  // to `take`; false for an invalid sequence.
  auto convert = [&](auto take) {
    ucnv_reset(source.get());
    ucnv_reset(utf8.get());
    UChar pivot[4096];
    UChar* pivotSource = pivot;
    UChar* pivotTarget = pivot;
    const char* in = bytes.data();
    const char* inEnd = in + bytes.size();
    char chunk[8192];
    for (;;) {
      char* target = chunk;
      status = U_ZERO_ERROR;
      // The whole input is given at once, hence flush is true; reset is false because the pivot
      // pointers carry unread units into the next call.
      ucnv_convertEx(utf8.get(), source.get(), &target, chunk + sizeof chunk, &in, inEnd, pivot, &pivotSource,
                     &pivotTarget, pivot + 4096, false, true, &status);
      // Taken before the status is checked, since an overflow still leaves a valid chunk: 20000
      // ASCII bytes arrive as 8192, 8192 and 3616.
      take(chunk, static_cast<size_t>(target - chunk));
      if (status == U_BUFFER_OVERFLOW_ERROR) continue;
      return !U_FAILURE(status);
    }
  };
  // Measured first, so that the text is held once, in room of its length.
  size_t length = 0;
  if (!convert([&](const char*, size_t size) { length += size; })) return DecodeResult::kInvalidText;
  if (length > limit) return DecodeResult::kNoMemory;
  const DSResult converted = NoMemoryOnAllocationFailure([&] {
    out->reserve(length);
    return convert([&](const char* chunk, size_t size) { out->append(chunk, size); }) ? DS_OK : ERR_INVALID_PARAMETER;
  });
  if (converted == ERR_NO_MEMORY) return DecodeResult::kNoMemory;
  if (converted != DS_OK) {
    // Drops the chunks appended before the failure.
    out->clear();
    return DecodeResult::kInvalidText;
  }
  return DecodeResult::kDone;
}

}  // namespace ds
