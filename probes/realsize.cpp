/*
 * Works out how many bytes a double-precision word takes and reports it. The probe stores 1 +
 * 10^-j for growing j and finds the first sum that cannot be told from 1.0; that digit count
 * selects 8 or 4 bytes. Only when the probe finds no such j is the user asked on the console, with
 * a single retry. The probe's arrays are static, so calls must not overlap.
 */
#include <cmath>

#include "probes/probes.hpp"

namespace memband::probes {

void CONFUSE(double& q, double& r) { r = std::cos(q); }

int count_decimal_digits() {
  constexpr int kEntries = 30;
  static double test[kEntries + 1];
  static double scratch;
  for (int j = 1; j <= kEntries; ++j) {
    // 0.1^j by repeated squaring
    double power = 1.0;
    double base = 0.1;
    // Each set bit of e multiplies in the current square of 0.1: for j = 5 (binary 101) power
    // takes 0.1 and then 0.1^4.
    for (int e = j; e > 0; e >>= 1) {
      if (e & 1) power *= base;
      base *= base;
    }
    test[j] = 1.0 + power;
  }
  for (int j = 1; j <= kEntries; ++j) {
    CONFUSE(test[j], scratch);
    // With 64-bit IEEE doubles, 1 + 10^-15 still differs from 1.0 while 1 + 10^-16 rounds to it,
    // so 16 is returned.
    if (test[j] == 1.0) return j;
  }
  return 0;
}

namespace {

constexpr std::string_view kHyphens = "----------------------------------------------";

}  // namespace

std::int32_t REALSIZE(textio::RecordWriter& out, textio::LineSource& in, textio::ReaderStyle reader,
                      DigitsProbe probe) {
  using textio::AssumeLayout;
  using textio::DigitsLayout;
  using textio::PlainLayout;

  const int digits = probe();
  if (digits != 0) {
    const std::int32_t result = digits > 8 ? 8 : 4;
    out.write_record(PlainLayout, {kHyphens});
    out.write_record(DigitsLayout,
                     {"Double precision appears to have ", digits, " digits of accuracy"});
    out.write_record(AssumeLayout, {"Assuming ", result, " bytes per DOUBLE PRECISION word"});
    out.write_record(PlainLayout, {kHyphens});
    return result;
  }

  const std::string_view device = platform::console_input_name();
  std::int32_t answer = 0;
  out.write_free({"Hmmmm.  I am unable to determine the size."});
  out.write_free({"Please enter the number of Bytes per DOUBLE PRECISION", " number : "});
  textio::read_integer_or_exit(in, reader, {"REALSIZE", 1, device}, answer);
  if (answer != 4 && answer != 8) {
    out.write_free({"Your answer ", answer, " does not make sense."});
    out.write_free({"Try again."});
    out.write_free({"Please enter the number of Bytes per ", "DOUBLE PRECISION number : "});
    textio::read_integer_or_exit(in, reader, {"REALSIZE", 2, device}, answer);
  }
  out.write_free(
      {"You have manually entered a size of ", answer, " bytes per DOUBLE PRECISION number"});
  out.write_record(PlainLayout, {kHyphens});
  return answer;
}

}  // namespace memband::probes
