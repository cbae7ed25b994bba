// The CSV contact reader on arbitrary bytes, with the round trip of what
// it reads through the writer.
#include "contacts_reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zorkan::FuzzContactReader(data, size, zorkan::ContactFormat::Csv);
  return 0;
}
