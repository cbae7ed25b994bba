// Reproducible phone-book rows for the benchmarks: names in Windows-1251
// (Cyrillic and Latin) and digit strings for phones.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace ds::bench {

struct Entry {
  std::string name;   // Windows-1251 bytes
  std::string phone;
};

inline std::vector<Entry> MakeEntries(size_t count, uint32_t seed = 1) {
  static const char* const kLatin[] = {"Anna", "Boris", "Victor", "Gleb", "Daria", "Egor", "Zoya", "Ivan",
                                       "Kira", "Lev",  "Maria", "Nikita", "Olga", "Pavel", "Roman", "Sofia"};
  std::mt19937 random(seed);
  std::vector<Entry> entries;
  entries.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    Entry entry;
    if (random() % 2 == 0) {
      // A Cyrillic surname of 5 to 12 letters: capital А–Я, then а–я (0xC0–0xFF).
      const size_t letters = 5 + random() % 8;
      entry.name.push_back(static_cast<char>(0xC0 + random() % 32));
      for (size_t j = 1; j < letters; ++j) entry.name.push_back(static_cast<char>(0xE0 + random() % 32));
    } else {
      entry.name = kLatin[random() % 16];
      entry.name += ' ';
      entry.name += static_cast<char>('A' + random() % 26);
      for (int j = 0; j < 6; ++j) entry.name += static_cast<char>('a' + random() % 26);
    }
    entry.phone = "+7" + std::to_string(9000000000ull + random() % 1000000000ull);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace ds::bench
