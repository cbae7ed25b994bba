#include "base/locale_services.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>

namespace ds {

std::string IcuLocaleForLcid(uint32_t lcid) {
  if (lcid == 0) lcid = kDefaultLcid;
  char name[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = uloc_getLocaleForLCID(lcid, name, sizeof(name), &status);
  if (U_FAILURE(status) || length <= 0) return {};
  return std::string(name, static_cast<size_t>(length));
}

bool IsLocaleInstalled(uint32_t lcid) {
  if (lcid == 0) return false;
  std::string name = IcuLocaleForLcid(lcid);
  if (name.empty()) return false;
  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open(name.c_str(), &status);
  if (U_FAILURE(status) || collator == nullptr) return false;
  // The locale whose data the collator really uses: "root" means ICU fell
  // back to the language-neutral rules and has nothing for this locale.
  UErrorCode validStatus = U_ZERO_ERROR;
  const char* valid = ucol_getLocaleByType(collator, ULOC_VALID_LOCALE, &validStatus);
  const bool installed = U_SUCCESS(validStatus) && valid != nullptr && valid[0] != '\0' && std::string(valid) != "root";
  ucol_close(collator);
  return installed;
}

}  // namespace ds
