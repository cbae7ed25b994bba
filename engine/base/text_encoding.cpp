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

DecodeResult DecodeToUtf8(std::string_view encoding, std::string_view bytes, std::string* out) {
  out->clear();
  const std::string name(encoding);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> source(ucnv_open(name.c_str(), &status));
  if (U_FAILURE(status) || !source) return DecodeResult::kUnknownEncoding;
  ucnv_setToUCallBack(source.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  std::unique_ptr<UConverter, ConverterCloser> utf8(ucnv_open("UTF-8", &status));
  if (U_FAILURE(status) || !utf8) return DecodeResult::kNoMemory;

  // Through a small buffer of UTF-16 units, so that only the UTF-8 text grows
  // with the document.
  const DSResult converted = NoMemoryOnAllocationFailure([&] {
    out->reserve(bytes.size() + bytes.size() / 2);
    UChar pivot[4096];
    UChar* pivotSource = pivot;
    UChar* pivotTarget = pivot;
    const char* in = bytes.data();
    const char* inEnd = in + bytes.size();
    char chunk[8192];
    for (;;) {
      char* target = chunk;
      status = U_ZERO_ERROR;
      ucnv_convertEx(utf8.get(), source.get(), &target, chunk + sizeof chunk, &in, inEnd, pivot, &pivotSource,
                     &pivotTarget, pivot + 4096, false, true, &status);
      out->append(chunk, static_cast<size_t>(target - chunk));
      if (status == U_BUFFER_OVERFLOW_ERROR) continue;
      return U_FAILURE(status) ? ERR_INVALID_PARAMETER : DS_OK;
    }
  });
  if (converted == ERR_NO_MEMORY) return DecodeResult::kNoMemory;
  if (converted != DS_OK) {
    out->clear();
    return DecodeResult::kInvalidText;
  }
  return DecodeResult::kDone;
}

}  // namespace ds
