// Writes seed inputs for the expression fuzz targets into DIR/expr_blob_fuzz,
// DIR/filter_text_fuzz and DIR/like_fuzz: blobs of filter texts over every
// kind of node, the texts themselves, and LIKE patterns with values; then
// (as call* and aggregate*) texts and blobs that call every built-in
// function and every aggregate over each type it takes.
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "expr/filter_text.h"
#include "expr_fuzz_schema.h"

namespace {

// Each text is tried under all four option values. One that does not translate under some of them
// is accepted: it stays a text seed and gets no blob.
const char* const kFilters[] = {
    "name like '%abc%'",
    "NAME = 'ab*' and PHONE <> NULL",
    "'abc' < NAME or not (PHONE is null)",
    "FLAG and COUNT + 1 > 5",
    "SMALL * 2 - 3 / 4 >= RATE",
    "BIG in (1, 2, 3) or AMOUNT = 12.5",
    "BORN + 1.5 > STAMP and AT + 1 < 50000000",
    "SQLSTAMP - 1 = SQLSTAMP",
    "WIDE = 'ab' or CODE = 'ab'",
    "NOTE like '%100\\%%'",
    "ADDR.CITY like '_o%' and upper(NAME) = 'X'",
    "count(*) > 1 or substring(NAME, 2, 3) = 'abc'",
    "NAME + PHONE = 'x' or STAMP - BORN > 2",
    "WORD = 65000 or RAW = RAW",
};

// Every scalar function, with the argument types and counts it takes.
const char* const kCalls[] = {
    "upper(NAME) like '\xC8\xC2%' and lower(CITY) = 'x'",
    "trim(NAME) = triml(PHONE, '+') or trimleft(CODE) = trimt(NAME, 'a') or trimright(CITY, ' ') = 'b'",
    "substring(NAME, 2, 3) = substring(PHONE, SMALL) or substring(CODE, RATE, AMOUNT) = 'x'",
    "Year(BORN) + Month(STAMP) + Day(SQLSTAMP) > Hour(AT) + Minute(STAMP) + Second(SQLSTAMP)",
    "Date(STAMP) = BORN and Time(STAMP) = AT and Date(BORN) = Date(BORN) and Time(AT) = AT",
    "getdate() > STAMP or getsqldate(1) > SQLSTAMP or getsqldate() = SQLSTAMP",
    "Second(AT) = 56.789 and Year(BORN - 738000) = 0",
};

// Aggregate expressions: each accumulator kind, and work outside them.
const char* const kAggregates[] = {
    "sum(SMALL) + sum(COUNT) + sum(RATE) + sum(AMOUNT)",
    "avg(SMALL) + avg(COUNT) + avg(RATE) + avg(AMOUNT)",
    "avg(BORN) - avg(STAMP) > avg(AT) - avg(AT) or avg(SQLSTAMP) = max(SQLSTAMP)",
    "min(NAME) = max(CITY) and min(WIDE) = max(WIDE) and min(SMALL) < max(COUNT)",
    "min(BORN) < max(STAMP) and min(AMOUNT) < max(RATE) and min(SQLSTAMP) < max(SQLSTAMP)",
    "count(*) - count(NOTE) + count(NAME)",
    "sum(COUNT * 2 + SMALL) / count(*)",
    "upper(max(NAME)) like '%a%'",
};

// Buffered bytes may reach the disk only at fclose, so its result counts as well as fwrite's. It
// stands first in the condition so that the file is closed even after a short write. Missing
// directories are not created.
bool WriteFile(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_expr_seeds DIR\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  ds::fuzz::ExprFuzzSchema schema;
  // The filters and the LIKE seeds share this counter: 14 filters under 4 options take 0 to 55,
  // and the LIKE seeds go on from 56.
  int n = 0;
  for (const char* filter : kFilters) {
    for (uint32_t options = 0; options < 4; ++options) {
      const std::string name = std::to_string(n++);
      // The filter target reads its options from the low two bits of byte 0, so the values 0 to 3
      // cover them all.
      WriteFile(dir + "/filter_text_fuzz/" + name, std::string(1, static_cast<char>(options)) + filter);
      std::vector<uint8_t> blob;
      ds::FilterTextError error;
      if (!ds::TranslateFilterText(filter, options, schema.Schema().fields, &blob, &error)) continue;
      // Kind 0: the blob; kind 1: a check frame with a message, then the blob.
      WriteFile(dir + "/expr_blob_fuzz/" + name, std::string(1, '\0') + std::string(blob.begin(), blob.end()));
      // Both lengths are given because the bytes contain NULs: without the 9 the string would end
      // after its first byte, and the 4 keeps the NUL that closes "bad".
      const std::string frame = std::string("\x04\0\0\0\x01\0\0\0\0", 9) + std::string("bad", 4);
      WriteFile(dir + "/expr_blob_fuzz/check" + name,
                std::string(1, '\1') + frame + std::string(blob.begin(), blob.end()));
    }
  }
  struct Group {
    const char* prefix;
    const char* const* texts;
    size_t count;
  };
  const Group groups[] = {{"call", kCalls, std::size(kCalls)}, {"aggregate", kAggregates, std::size(kAggregates)}};
  for (const Group& group : groups) {
    for (size_t i = 0; i < group.count; ++i) {
      const std::string name = group.prefix + std::to_string(i);
      WriteFile(dir + "/filter_text_fuzz/" + name, std::string(1, '\0') + group.texts[i]);
      std::vector<uint8_t> blob;
      ds::FilterTextError error;
      // Unlike the filters above, each of these texts has to translate. Stopping with the message
      // keeps a function or aggregate from silently dropping out of the blob seeds.
      if (!ds::TranslateFilterText(group.texts[i], 0, schema.Schema().fields, &blob, &error)) {
        std::fprintf(stderr, "%s: %s\n", group.texts[i], error.message.c_str());
        return 1;
      }
      WriteFile(dir + "/expr_blob_fuzz/" + name, std::string(1, '\0') + std::string(blob.begin(), blob.end()));
    }
  }
  // Each literal is a pattern, a NUL and a value: "a_c\0abc" gives the pattern "a_c" and, from
  // offset 4, the value "abc". A value must not begin with a digit from 0 to 7, which the compiler
  // would read as part of the \0 escape.
  const char* const kLikes[] = {"%abc%\0xxabcxx", "%a%b%c\0aXbYc", "a_c\0abc", "\\%%\0%100", "_%_a\0xya"};
  for (const char* like : kLikes) {
    const std::string pattern(like);
    const std::string value(like + pattern.size() + 1);
    for (char flags = 0; flags < 2; ++flags) {
      // The layout the LIKE target reads: byte 0 with the ignore-case bit, byte 1 the pattern's
      // length, then pattern and value. The target takes that length modulo 64, so patterns must
      // stay shorter than 64 bytes.
      WriteFile(dir + "/like_fuzz/" + std::to_string(n++),
                std::string(1, flags) + static_cast<char>(pattern.size()) + pattern + value);
    }
  }
  return 0;
}
