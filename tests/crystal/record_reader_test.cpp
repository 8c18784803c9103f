// The atom record reader against the stream functions it stands in for: on plain
// files, on every odd token scanf's %f treats in its own way (hex, nan, inf, cut
// exponents, trailing letters, NUL bytes, long words, a file ending mid-record), and on
// many random texts, both give the same records, to the bit, and stop at the same one.
#include "crystal/record_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Record {
  std::string word;
  float x, y, z;
  bool operator==(const Record& o) const {
    return word == o.word && std::memcmp(&x, &o.x, sizeof x) == 0 &&
           std::memcmp(&y, &o.y, sizeof y) == 0 && std::memcmp(&z, &o.z, sizeof z) == 0;
  }
};

std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << "[" << r.word << " " << r.x << " " << r.y << " " << r.z << "]";
}

// The records of text read from a file that starts with a header line that the
// caller reads first with fscanf, as the import reads the cell constants.
std::vector<Record> read_all(const std::string& text, bool reader) {
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  const std::string whole = "1 2 3 90 90 90" + text;
  std::fwrite(whole.data(), 1, whole.size(), f);
  std::rewind(f);
  float c[6];
  EXPECT_EQ(std::fscanf(f, "%f%f%f%f%f%f", &c[0], &c[1], &c[2], &c[3], &c[4], &c[5]), 6);
  std::vector<Record> out;
  char word[8];
  VEC3 p;
  if (reader) {
    AtomRecordReader r(f);
    while (out.size() < 10000 && r.next(word, &p)) out.push_back({word, p.x, p.y, p.z});
  } else {
    while (out.size() < 10000 && scan_atom_record(f, word, &p))
      out.push_back({word, p.x, p.y, p.z});
  }
  std::fclose(f);
  return out;
}

TEST(AtomRecordReader, ReadsEveryOddTokenAsTheStreamFunctionsDo) {
  const std::string cases[] = {
      "\nC3 0.1 0.2 0.3\nH 0.5 0.5 0.5\n",
      "\nC3 0.1 0.2 0.3",  // no line end after the last number
      "\nCHLORIDEXYZ 0.1 0.2 0.3\nNA 0 0 0\n",
      "\nC3 1e5 -2.5E-3 +.5\nO 1. -0 7e+2\n",
      "\r\nC3\t0.25\v0.5\f0.75\r\n",
      "\nC3 1e 2 3\nH 1 2 3\n",
      "\nC3 1e+ 2 3\n",
      "\nC3 1.5abc 2 3\nH 4 5 6\n",
      "\nC3 1 2 3garbage\nH 4 5 6\n",
      "\nC3 0x1p3 2 3\nH 1 2 3\n",
      "\nC3 0X.8 2 3\n",
      "\nC3 nan 0 0\n",
      "\nC3 NaN(12) 0 0\n",
      "\nC3 inf 0 0\n",
      "\nC3 infinity 0 0\nH 1 2 3\n",
      "\nC3 1e39 0 0\n",
      "\nC3 1e-50 1e-40 -1e-45\nH 1 2 3\n",
      // Just above the midpoint of two floats: rounded once, not through a double.
      "\nC3 1.0000000596046447753906250000001 0 0\n",
      "\nC3 1..2 3 4\n",
      "\nC3 - 1 2\n",
      "\nC3 . 1 2\n",
      "\nC3 +-1 2 3\n",
      "\nC3 0 0\n",
      "\nC3",
      "\nC3 ",
      "\nC3 1 2",
      std::string("\nC\0 1 2 3\nH 4 5 6\n", 18),
      std::string("\nC3 1\0 2 3\n", 11),
      "\nC3 " + std::string(80, '1') + " 2 3\nH 1 2 3\n",
      "\nC3 0." + std::string(70, '3') + " 2 3\n",
      "\nA 1 2 3\nB 0x10 1 2\nC 3 4 5\nD 1e 2 3\nE 6 7 8\n",
      "1 2 3 4\n",  // the last constant runs into the first record's word
      "",
      "\n\n\n   \n",
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    EXPECT_EQ(read_all(c, true), read_all(c, false));
  }
  // Records the stream functions read (hex, a bare exponent) between plain ones: the
  // reading goes on behind them.
  EXPECT_EQ(read_all("\nA 1 2 3\nB 0x10 1 2\nC 3 4 5\nD 1e 2 3\nE 6 7 8\n", true).size(), 5u);
}

TEST(AtomRecordReader, ReadsRandomTextsAsTheStreamFunctionsDo) {
  // Records of words and numbers, some of their characters swapped for ones that the
  // two readers could take differently.
  std::mt19937 rng(20261223);
  const std::string odd = std::string("0123456789+-.eExXpPnaifNAIF()_ \t\n\r\v\f") + '\0';
  std::uniform_int_distribution<int> records(0, 12), pick(0, static_cast<int>(odd.size()) - 1),
      percent(0, 99);
  std::uniform_real_distribution<double> coord(-2.0, 2.0);
  for (int t = 0; t < 3000; ++t) {
    std::string text = "\n";
    const int n = records(rng);
    for (int k = 0; k < n; ++k) {
      char line[96];
      std::snprintf(line, sizeof line, "%s %.*f %.*g %.6e\n", k % 3 ? "C3" : "SILICONX", k % 7,
                    coord(rng), 1 + k % 9, coord(rng), coord(rng));
      text += line;
    }
    const int swaps = percent(rng) < 20 ? 0 : 1 + percent(rng) % 4;
    for (int s = 0; s < swaps && !text.empty(); ++s)
      text[static_cast<std::size_t>(rng() % text.size())] =
          odd[static_cast<std::size_t>(pick(rng))];
    if (percent(rng) < 10) text.resize(rng() % (text.size() + 1));
    const auto a = read_all(text, true), b = read_all(text, false);
    ASSERT_EQ(a, b) << "text " << t << ": " << text;
  }
}

TEST(AtomRecordReader, ReadsNumbersOfEveryMagnitudeAsTheStreamFunctionsDo) {
  // Long and short digit strings, with and without a point, a sign or an exponent,
  // from below the smallest float to about the largest: rounded to the same float.
  std::mt19937 rng(4711);
  std::uniform_int_distribution<int> digits(1, 40), digit(0, 9), exponent(-50, 38), coin(0, 3);
  for (int t = 0; t < 200; ++t) {
    std::string text = "\n";
    for (int k = 0; k < 50; ++k) {
      text += "C3";
      for (int c = 0; c < 3; ++c) {
        std::string number = coin(rng) == 0 ? "-" : coin(rng) == 0 ? "+" : "";
        const int n = digits(rng), point = coin(rng) ? static_cast<int>(rng() % (n + 1)) : -1;
        for (int d = 0; d < n; ++d) {
          if (d == point) number += '.';
          number += static_cast<char>('0' + digit(rng));
        }
        // The exponent sets the number's magnitude, so that few lie beyond a float.
        const int before = point < 0 ? n : point;
        if (coin(rng)) number += "e" + std::to_string(exponent(rng) - before + 1);
        text += " " + number;
      }
      text += "\n";
    }
    const auto a = read_all(text, true), b = read_all(text, false);
    ASSERT_EQ(a, b) << "text " << t << ": " << text;
  }
}

}  // namespace
