// SPDX-License-Identifier: MIT
// Writes the example mailbox's header file: a dozen 128-byte records, or
// as many as asked for, the dozen over and over with rising numbers.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct example_record {
  char kind;
  char status;
  unsigned number;
  const char* to_name;
  const char* at_name;
  const char* third_name;
  const char* text;
};

constexpr std::array<example_record, 12> records{{
    {'A', 'Y', 101, "ALLEN", "PA3XYZ", "PE1ABC", "Vergadering vrijdag 20.00 uur"},
    {'P', 'N', 102, "PE1ABC", "PA3XYZ", "PD0KLM", "Re: je kaart is binnen"},
    {'B', 'Y', 103, "ALLEN", "NLD", "PA0OLD", "Rondespraak zondagochtend"},
    {'P', 'Y', 104, "PD0KLM", "PI8AMS", "PE1ABC", "Al gelezen"},
    {'A', 'N', 105, "SYSOP", "PI8AMS", "PA3XYZ", "Schijf bijna vol"},
    {'P', 'N', 106, "PA3XYZ", "PI8AMS", "PE1ABC", "Kabel ligt klaar"},
    {'B', 'Y', 107, "ALLEN", "EU", "ON4BXL", "Velddag Brasschaat"},
    {'p', 'n', 108, "pe1abc", "PA3XYZ", "PD0KLM", "Nog een vraag"},
    {'A', 'Y', 109, "TECH", "PI8AMS", "PD0KLM", "Nieuwe software op de box"},
    {'P', 'N', 110, "PD0KLM", "PI8AMS", "PA0OLD", "Antenne verhuisd"},
    {'B', 'Y', 111, "ALLEN", "NLD", "PE1ABC", "Examenuitslag bekend"},
    {'A', 'Y', 112, "ALLEN", "PI8AMS", "PA3XYZ", "Box maandag uit de lucht"},
}};

void put_text(std::array<unsigned char, 128>& record, std::size_t offset, std::size_t width,
              const char* text) {
  std::memcpy(record.data() + offset, text, std::min(width, std::strlen(text)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    (void)std::fputs("usage: make_example_header FILE [RECORDS]\n", stderr);
    return 2;
  }
  const unsigned long count = argc == 3 ? std::strtoul(argv[2], nullptr, 10) : records.size();
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  for (unsigned long i = 0; i < count; ++i) {
    example_record r = records.at(i % records.size());
    r.number += static_cast<unsigned>(i / records.size() * records.size());
    std::array<unsigned char, 128> record{};
    record[0] = static_cast<unsigned char>(r.kind);
    record[1] = static_cast<unsigned char>(r.status);
    record[2] = static_cast<unsigned char>(r.number & 0xFFU);
    record[3] = static_cast<unsigned char>(r.number >> 8U);
    put_text(record, 14, 6, r.to_name);
    put_text(record, 21, 6, r.at_name);
    put_text(record, 28, 6, r.third_name);
    put_text(record, 35, 34, r.text);
    if (std::fwrite(record.data(), 1, record.size(), out) != record.size()) {
      break;  // fclose reports it
    }
  }
  const bool failed = std::ferror(out) != 0;
  if (std::fclose(out) != 0 || failed) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
