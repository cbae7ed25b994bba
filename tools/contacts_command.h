// `cdstool import` and `cdstool export`: contacts from a vCard or CSV file
// into a phone book file, and the book out to one.
#pragma once

#include <string>

namespace ds {

// Reads the contacts in `inPath` (vCard for .vcf and .vcard, CSV for .csv,
// in any case; otherwise whichever the content shows) and adds those the
// book at `bookPath` lacks, in one merge and one atomic save; a missing book
// is created empty first. Prints "added N, duplicates D, without phone W,
// refused R" on stdout and each refused entry on stderr. A file that cannot
// be read as contacts, or a book that cannot be opened or saved, gives its
// message on stderr and leaves the book as it was. Returns the exit status:
// 0 when the file was read, else 1.
int ImportContacts(const std::string& bookPath, const std::string& inPath);

// Writes every entry of the book at `bookPath` to `outPath`, as vCard 3.0
// for .vcf and .vcard or as CSV for .csv (any case), replacing it whole; a
// missing book is created empty first. Any other name is refused. Returns
// the exit status: 0, or 1 on failure.
int ExportContacts(const std::string& bookPath, const std::string& outPath);

}  // namespace ds
