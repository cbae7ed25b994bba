// Translation of filter text, such as  name like '%abc%'  or
// (PHONE = NULL) OR (NAME >= 'К'), into an expression blob.
//
// Text is 8-bit (Windows-1251). Precedence, loosest first: OR; AND; NOT; the
// comparisons = <> < > <= >=, LIKE, IN (...), IS [NOT] NULL; + and -; * and
// /. Operators of one level group from the left; keywords are matched without
// regard to case. Operands: field names (letters, digits, _ and dotted paths,
// or any text in square brackets), string constants in single quotes (a
// doubled quote stands for one), numbers (integers that fit 32 bits as
// int32, others as float), TRUE and FALSE, function calls name(args) and
// count(*).
//
// The blob follows the producer rules the engine relies on: = NULL and
// <> NULL become IS NULL and IS NOT NULL; a comparison with a constant on the
// left and a field on the right is mirrored; a boolean field standing alone
// as a condition becomes field <> false; for =, <> and LIKE between a field
// and a string constant the options decide case-insensitive and partial
// comparison (a trailing * marks a partial one unless foNoPartialCompare is
// set). Nodes and literals are written parent first, left before right.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/field_descriptor.h"

namespace ds {

// The host's filter options.
enum FilterOptions : uint32_t {
  foCaseInsensitive = 1,
  foNoPartialCompare = 2,
};

struct FilterTextError {
  size_t position = 0;  // 1-based character position in the text
  std::string message;  // what was wrong there
};

// Translates `text` into *blob. `fields` (the dataset's descriptors; may be
// empty) give the field numbers written into field nodes and tell which
// fields are boolean; a name found among none is written with number 0 and
// left to the engine to refuse. False with *error filled for text that cannot
// be read; *blob is then empty.
bool TranslateFilterText(std::string_view text, uint32_t options, std::span<const FieldDescriptor> fields,
                         std::vector<uint8_t>* blob, FilterTextError* error);

}  // namespace ds
